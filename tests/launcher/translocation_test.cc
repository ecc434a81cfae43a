#include "launcher/translocation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/error_name_printing.h"

namespace harrowmint {
namespace {

// As macOS lays out a translocated app: a nullfs mount at a random place
// below the user's temporary folder, the app in its "d" folder.
const std::string kMount = "/private/var/folders/zz/abc123/T/AppTranslocation/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
// The last component, Foo.app, has to appear again below the mount's d folder for the two paths to
// belong together.
const std::string kOriginal = "/Users/ann/Downloads/Foo.app";
// Built from kMount at start-up, so it must stay below it: constants in one file are initialised
// in the order they are written.
const std::string kTranslocated = kMount + "/d/Foo.app";

// The names statfs would give, held as strings for a table of cases.
struct Volume {
  std::string type;
  std::string on;
  std::string from;
  platform::VolumeNames names() const { return {type, on, from}; }
};

// The defaults describe a valid translocation. A case replaces just the argument it is about, so a
// refusal can be traced to that part.
Volume translocation(std::string type = "nullfs", std::string on = kMount, std::string from = kOriginal) {
  return {type, on, from};
}

// A path maps only if it is the mount point, then /d/, then the original's last component as a
// whole, and what follows is carried over. For kTranslocated + "/Contents/MacOS" the part up to
// Foo.app is replaced by kOriginal and "/Contents/MacOS" is appended. Odd names are refused, not
// tidied: a mount point with a trailing slash gives no result even though it means the same
// folder.
TEST(Translocation, OriginalPathOfATranslocatedPath) {
  struct Case {
    const char* what;
    std::string path;
    Volume volume;
    std::optional<std::string> original;  // none: not translocated
  };
  // Several rows come in pairs that guard whole-component comparison from both sides: Foo.apps is
  // longer than the original's name and Foo is shorter, and kMount + "0" shares all of the mount
  // point's bytes without lying below it.
  const Case cases[] = {
      {"the bundle itself", kTranslocated, translocation(), kOriginal},
      {"its executable directory", kTranslocated + "/Contents/MacOS", translocation(), kOriginal + "/Contents/MacOS"},
      {"a file inside", kTranslocated + "/Contents/Resources/Foo.tar.zst", translocation(),
       kOriginal + "/Contents/Resources/Foo.tar.zst"},
      {"an app in /Applications, translocated from a disk image's folder",
       "/private/var/folders/q/T/AppTranslocation/X/d/Bar Baz.app",
       translocation("nullfs", "/private/var/folders/q/T/AppTranslocation/X", "/Volumes/Bar/Bar Baz.app"),
       "/Volumes/Bar/Bar Baz.app"},
      {"another volume type", kTranslocated, translocation("apfs"), std::nullopt},
      {"type in another case", kTranslocated, translocation("NULLFS"), std::nullopt},
      {"no d folder", kMount + "/Foo.app", translocation(), std::nullopt},
      {"another folder than d", kMount + "/e/Foo.app", translocation(), std::nullopt},
      {"another app name", kMount + "/d/Bar.app", translocation(), std::nullopt},
      {"the app name in another case", kMount + "/d/foo.app", translocation(), std::nullopt},
      {"a name the original's only begins with", kMount + "/d/Foo.apps", translocation(), std::nullopt},
      {"a name that begins with the original's", kMount + "/d/Foo", translocation(), std::nullopt},
      {"the mount point a prefix but not a component", kMount + "0/d/Foo.app", translocation(), std::nullopt},
      {"the mount point alone", kMount, translocation(), std::nullopt},
      {"its d folder alone", kMount + "/d", translocation(), std::nullopt},
      {"a path elsewhere", "/Applications/Foo.app", translocation(), std::nullopt},
      {"a trailing slash on the mount point", kTranslocated, translocation("nullfs", kMount + "/"), std::nullopt},
      {"a relative mount point", "AppTranslocation/X/d/Foo.app", translocation("nullfs", "AppTranslocation/X"),
       std::nullopt},
      {"a mount point of / alone", "/d/Foo.app", translocation("nullfs", "/"), std::nullopt},
      {"a relative original", kTranslocated, translocation("nullfs", kMount, "Downloads/Foo.app"), std::nullopt},
      {"an original with a .. component", kTranslocated, translocation("nullfs", kMount, "/Users/ann/../Foo.app"),
       std::nullopt},
      {"an original with a . component", kTranslocated, translocation("nullfs", kMount, "/Users/./Foo.app"),
       std::nullopt},
      {"an original with a trailing slash", kTranslocated + "/", translocation("nullfs", kMount, kOriginal + "/"),
       std::nullopt},
      {"an original of / alone", kMount + "/d/", translocation("nullfs", kMount, "/"), std::nullopt},
      {"empty names", kTranslocated, translocation("nullfs", "", ""), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Allocator allocator;
    auto original = untranslocatedPath(allocator, c.path, c.volume.names());
    // There are three outcomes: an error, success with a path and success with nothing. Not being
    // translocated is the last, so even the refused rows must pass this line.
    ASSERT_TRUE(original) << original.error();
    if (c.original) {
      ASSERT_TRUE(original->has_value());
      // The first star opens the result and the second the optional inside it.
      EXPECT_EQ(**original, *c.original);
    } else {
      // The message is evaluated only when the check fails, and then there is a path to print.
      EXPECT_FALSE(original->has_value()) << **original;
    }
  }
}

// Only the two paths of the identity move. The identifier and the name do not depend on where the
// bundle lies and must come through unchanged.
TEST(Translocation, TheIdentityMovesWithItsBundleRoot) {
  Allocator allocator;
  const std::string executableDirectory = kTranslocated + "/Contents/MacOS";
  BundleIdentity located{executableDirectory, kTranslocated, "com.example.foo", "Foo"};
  const Volume volume = translocation();
  auto moved = untranslocatedIdentity(allocator, located, volume.names());
  // Both layers are checked before the lines below reach through them.
  ASSERT_TRUE(moved && moved->has_value());
  EXPECT_EQ((*moved)->bundleRoot, kOriginal);
  EXPECT_EQ((*moved)->executableDirectory, kOriginal + "/Contents/MacOS");
  EXPECT_EQ((*moved)->identifier, "com.example.foo");
  EXPECT_EQ((*moved)->name, "Foo");

  // A bundle root that is not translocated leaves the whole identity alone,
  // even when the executable directory alone would map.
  BundleIdentity elsewhere{executableDirectory, "/Applications/Foo.app", "com.example.foo", "Foo"};
  auto kept = untranslocatedIdentity(allocator, elsewhere, volume.names());
  // Success without a value tells the caller to go on with the identity it already has.
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_value());
}

// The mount names the original as it was typed or shown; a volume that
// ignores case finds it under another case too, and its real path then
// spells it as the volume does. Only a difference in the case of ASCII
// letters takes that spelling; any other difference (a link on the way,
// other bytes, another length) leaves the original untrusted.
TEST(Translocation, AnOriginalDifferingOnlyInCaseTakesItsRealSpelling) {
  struct Case {
    const char* what;
    std::string original;
    std::string canonical;
    std::optional<std::string> spelling;  // none: not trusted
  };
  const Case cases[] = {
      {"spelled as its real path", kOriginal, kOriginal, kOriginal},
      {"a folder typed in lower case", "/Users/ann/downloads/Foo.app", kOriginal, kOriginal},
      {"the bundle's own name in upper case", "/Users/ann/Downloads/FOO.APP", kOriginal, kOriginal},
      {"every letter in another case", "/USERS/ANN/dOWNLOADS/fOO.APP", kOriginal, kOriginal},
      {"a link on the way", "/Users/ann/Desktop/Foo.app", kOriginal, std::nullopt},
      {"one more byte", kOriginal + "x", kOriginal, std::nullopt},
      {"a letter against a digit", "/Users/ann/Downloads/Fo0.app", kOriginal, std::nullopt},
      {"case beside another difference", "/users/ann/Downloads/Foo.apps", kOriginal + "s/x", std::nullopt},
      {"a non-ASCII letter in another case", "/Users/ann/\xc3\xa9t\xc3\xa9/Foo.app",
       "/Users/ann/\xc3\x89t\xc3\x89/Foo.app", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto spelling = originalSpelling(c.original, c.canonical);
    if (c.spelling) {
      ASSERT_TRUE(spelling.has_value());
      EXPECT_EQ(*spelling, *c.spelling);
    } else {
      EXPECT_FALSE(spelling.has_value()) << *spelling;
    }
  }
}

// The input is one that would map, so the allocation is all that can go wrong. Running out of
// memory must come back as an error: an empty result would pass for an app that is not
// translocated.
TEST(Translocation, OutOfMemory) {
  Allocator allocator;
  allocator.setLimitForTesting(1);
  const Volume volume = translocation();
  auto original = untranslocatedPath(allocator, kTranslocated, volume.names());
  ASSERT_FALSE(original);
  EXPECT_EQ(original.error(), ErrorName::OutOfMemory);
}

}  // namespace
}  // namespace harrowmint
