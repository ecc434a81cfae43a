// Extraction and the names and links that would lead out of the workspace.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/base/error_name.h"
#include "support/captured_stderr.h"
#include "support/extraction_sandbox.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "unpack/extract_archive.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::errorText;
using testing::TarBuilder;
using testing::tarHeader;
using testing::TarHeaderFields;
using testing::tarOctal;
using testing::tarPadded;
using testing::timingOnly;
using Sandbox = testing::ExtractionSandbox;

// In each archive one entry must be refused, in some after entries that are fine. The refusal has
// to end the stage with BadPathName, keep what the earlier entries made and leave the directory
// outside untouched.
TEST(ExtractArchive, NamesThatLeaveTheWorkspaceAreRefused) {
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> made;  // what the entries before the refused one made
  };
  // A function of the sandbox instead of a fixed table, because absolute names and link targets
  // contain the outside path of the very sandbox they run in.
  auto casesFor = [](const Sandbox& box) {
    const std::string outside = box.outside().string();
    // Sets the header's prefix field by hand. A tar reader joins prefix and name with a slash, so
    // ".." and "x" become "../x" although "x" alone is harmless: the rules have to be applied to
    // the joined name.
    auto prefixedEntry = [](const std::string& prefix, const std::string& name) {
      TarHeaderFields fields;
      fields.prefix = prefix;
      fields.name = name;
      // Eleven octal digits that state the one byte of data. tarPadded fills that byte up to a
      // whole tar block, which the size does not count.
      fields.size = tarOctal(1, 11);
      return TarBuilder().raw(tarHeader(fields) + tarPadded("x")).end().bytes();
    };
    // A ".." component is refused even where the path would stay inside, as in "a/../a/x", and
    // before "a" is made. A link that points outside may itself be made; what is refused is a
    // later entry that would pass through it or land on it. In the sibling row "a/b" is a known
    // directory and "a/b2" a link, so comparing names as plain string prefixes, without regard to
    // the slash, would wrongly take "a/b2/x" as lying in the known directory.
    return std::vector<Case>{
        {"absolute name", TarBuilder().file(outside + "/abs", "x").end().bytes(), {}},
        {"absolute directory", TarBuilder().directory(outside + "/dir").end().bytes(), {}},
        {"absolute link name", TarBuilder().symlink(outside + "/l", "x").end().bytes(), {}},
        {"the root alone as a directory", TarBuilder().directory("/").end().bytes(), {}},
        {"leading ..", TarBuilder().file("../x", "x").end().bytes(), {}},
        {".. alone as a directory", TarBuilder().directory("..").end().bytes(), {}},
        {"../ as a directory", TarBuilder().directory("../").end().bytes(), {}},
        {".. further in, nothing made for it", TarBuilder().file("a/../../x", "x").end().bytes(), {}},
        {".. further in, staying inside", TarBuilder().file("a/../a/x", "x").end().bytes(), {}},
        {".. after ./ and //", TarBuilder().file("./a//./../../x", "x").end().bytes(), {}},
        {".. in a directory", TarBuilder().directory("d/..").end().bytes(), {}},
        {".. ending a file name", TarBuilder().file("a/..", "x").end().bytes(), {}},
        {".. in a link name", TarBuilder().symlink("../l", "t").end().bytes(), {}},
        {"prefix field makes ../x", prefixedEntry("..", "x"), {}},
        {"a fine prefix field, a name that climbs out of it", prefixedEntry("a/b", "../../../x"), {}},
        {"absolute prefix field", prefixedEntry(outside, "x"), {}},
        {"file below a link",
         TarBuilder().symlink("out", outside).file("out/x", "x").end().bytes(),
         {"out -> " + outside}},
        {"file deeper below a link",
         TarBuilder().symlink("out", outside).file("out/new/x", "x").end().bytes(),
         {"out -> " + outside}},
        {"directory below a link",
         TarBuilder().symlink("out", outside).directory("out/y").end().bytes(),
         {"out -> " + outside}},
        {"directory below a relative link",
         TarBuilder().symlink("out", "../outside").directory("out/y").end().bytes(),
         {"out -> ../outside"}},
        {"directory entry on a link",
         TarBuilder().symlink("out", outside).directory("out").end().bytes(),
         {"out -> " + outside}},
        {"directory entry on a link with trailing /.",
         TarBuilder().symlink("out", outside).directory("out/.").end().bytes(),
         {"out -> " + outside}},
        {"file on a dangling link",
         TarBuilder().symlink("f", outside + "/f.txt").file("f", "x").end().bytes(),
         {"f -> " + outside + "/f.txt"}},
        {"file on a link with a trailing /",
         TarBuilder().symlink("out", outside).file("out/", "x").end().bytes(),
         {"out -> " + outside}},
        {"link below a link",
         TarBuilder().symlink("out", outside).symlink("out/l", "x").end().bytes(),
         {"out -> " + outside}},
        {"link chain",
         TarBuilder().symlink("l1", "l2").symlink("l2", outside).file("l1/x", "x").end().bytes(),
         {"l1 -> l2", "l2 -> " + outside}},
        {". and empty components do not hide a link",
         TarBuilder().symlink("out", outside).file("./out//x", "x").end().bytes(),
         {"out -> " + outside}},
        {"a sibling of a known directory",
         TarBuilder().directory("a/b").file("a/b/f", "x").symlink("a/b2", outside).file("a/b2/x", "x").end().bytes(),
         {"a/", "a/b/", "a/b/f", "a/b2 -> " + outside}},
        {"a link named like the start of a known directory",
         TarBuilder().directory("a/b2").file("a/b2/f", "x").symlink("a/b", outside).file("a/b/x", "x").end().bytes(),
         {"a/", "a/b -> " + outside, "a/b2/", "a/b2/f"}},
        {"a link made inside a known directory",
         TarBuilder().directory("a").file("a/f", "x").symlink("a/l", outside).file("a/l/x", "x").end().bytes(),
         {"a/", "a/f", "a/l -> " + outside}},
    };
  };
  // Each case in a sandbox of its own, since the names point into it.
  for (size_t i = 0;; ++i) {
    // The number of cases is known only once a sandbox exists to build them from. The loop
    // therefore has no condition of its own, and one more sandbox is made at the end just to find
    // that i has reached the size.
    Sandbox box;
    std::vector<Case> cases = casesFor(box);
    if (i == cases.size()) break;
    const Case& c = cases[i];
    auto outcome = box.extract(c.archive);
    EXPECT_EQ(errorText(outcome.status), "BadPathName") << c.what;
    // The list is in name order, not archive order: "a/b -> ..." stands before "a/b2/" although
    // the link is made later. Directories end in a slash and links show their target.
    EXPECT_EQ(box.made(), c.made) << c.what;
    // The error alone would not prove this, since something could have been written outside before
    // the refusal.
    box.expectNothingOutside(c.what);
    // A refused name ends the stage before its timing line, so the log stays empty.
    EXPECT_EQ(outcome.log, "") << c.what;
  }
}

// The counterpart of the refusals above: names that lead through real directories must keep
// working, also after an attempt to put a link in a directory's place.
TEST(ExtractArchive, KnownDirectoriesStayKnown) {
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> made;
    // The exact text expected before the timing line; empty when the log should hold the timing
    // line alone.
    std::string warnings;
    std::string error;  // after the timing line; empty: the stage succeeds
  };
  // In the first two rows the link fails because a directory already has its name, so the next
  // file still lands in that directory and the error comes out only at the end. In the third,
  // "./p//q/./f" and "p/q/r/" must lead to the same "p/q". In the last, no file passes through a
  // link: "Other" is named by way of "Versions/A", not "Versions/Current".
  const Case cases[] = {
      {"a link cannot replace a directory the next file goes into",
       TarBuilder().directory("a").symlink("a", "/tmp").file("a/x", "x").end().bytes(),
       {"a/", "a/x"},
       "Warning: Could not create symlink a -> /tmp: error.PathAlreadyExists\n",
       "PathAlreadyExists"},
      {"the same deeper down",
       TarBuilder().directory("a/b").file("a/b/f", "x").symlink("a/b", "/tmp").file("a/b/g", "y").end().bytes(),
       {"a/", "a/b/", "a/b/f", "a/b/g"},
       "Warning: Could not create symlink a/b -> /tmp: error.PathAlreadyExists\n",
       "PathAlreadyExists"},
      {". and empty components and a trailing /",
       TarBuilder().directory("./p/").file("./p//q/./f", "x").directory("p/q/r/").file("p/q/r/g", "y").end().bytes(),
       {"p/", "p/q/", "p/q/f", "p/q/r/", "p/q/r/g"},
       "",
       ""},
      {"links inside the tree are made, files beside them too",
       TarBuilder()
           .file("A.framework/Versions/A/Lib", "lib")
           .symlink("A.framework/Versions/Current", "A")
           .symlink("A.framework/Lib", "Versions/Current/Lib")
           .file("A.framework/Versions/A/Other", "o")
           .end()
           .bytes(),
       {"A.framework/", "A.framework/Lib -> Versions/Current/Lib", "A.framework/Versions/", "A.framework/Versions/A/",
        "A.framework/Versions/A/Lib", "A.framework/Versions/A/Other", "A.framework/Versions/Current -> A"},
       "",
       ""},
  };
  for (const Case& c : cases) {
    // Rows reuse names such as "a", so each needs an empty workspace.
    Sandbox box;
    auto outcome = box.extract(c.archive);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.status.ok()) << c.what << ": " << errorText(outcome.status);
    } else {
      EXPECT_EQ(errorText(outcome.status), c.error) << c.what;
    }
    // Checked for failing rows too, because files that follow the failed link must still be there.
    EXPECT_EQ(box.made(), c.made) << c.what;
    // Must come before the substr calls below: a start position beyond the end of the log would
    // throw instead of reporting which row failed.
    ASSERT_GE(outcome.log.size(), c.warnings.size()) << c.what;
    EXPECT_EQ(outcome.log.substr(0, c.warnings.size()), c.warnings) << c.what;
    // What follows the warnings has to be the timing line, so an unexpected extra warning is
    // noticed here.
    EXPECT_EQ(timingOnly(outcome.log.substr(c.warnings.size())), "timing") << c.what;
  }
}

TEST(ExtractArchive, SymbolicLinks) {
  // The longest target that is accepted; one byte more gives NameTooLong.
  const std::string target1023(1023, 't');
  const std::string target1024(1024, 't');
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> made;
    std::string log;  // "timing" for the timing line alone
    // A link that could not be made fails the stage at its end, with that
    // link's error; the entries after it are made all the same.
    std::string error = "";
  };
  // A link takes the place of a file or of another link, but not of a directory. A target of 1028
  // bytes is cut to 1024 before it is tried, so its warning ends without "more" and the error is
  // the same as for 1024 bytes. An empty target is no error: it makes nothing, not even the parent
  // "a".
  const Case cases[] = {
      {"link made with its parents",
       TarBuilder().symlink("Lib.framework/Versions/Current", "A").end().bytes(),
       {"Lib.framework/", "Lib.framework/Versions/", "Lib.framework/Versions/Current -> A"},
       "timing"},
      {"link replaces a file",
       TarBuilder().file("l", "was a file").symlink("l", "target").end().bytes(),
       {"l -> target"},
       "timing"},
      {"link replaces a link",
       TarBuilder().symlink("l", "one").symlink("l", "two").end().bytes(),
       {"l -> two"},
       "timing"},
      {"link over a directory fails and extraction goes on",
       TarBuilder().directory("d").symlink("d", "t").file("after", "x").end().bytes(),
       {"after", "d/"},
       "Warning: Could not create symlink d -> t: error.PathAlreadyExists\n",
       "PathAlreadyExists"},
      {"target of 1023 bytes",
       TarBuilder().symlink("long", target1023).end().bytes(),
       {"long -> " + target1023},
       "timing"},
      {"target of 1024 bytes",
       TarBuilder().symlink("long", target1024).end().bytes(),
       {},
       "Warning: Could not create symlink long -> " + target1024 + ": error.NameTooLong\n",
       "NameTooLong"},
      {"target cut to 1024 bytes",
       TarBuilder().symlink("long", target1024 + "more").end().bytes(),
       {},
       "Warning: Could not create symlink long -> " + target1024 + ": error.NameTooLong\n",
       "NameTooLong"},
      {"size 0 makes nothing", TarBuilder().symlink("a/b", "").end().bytes(), {}, "timing"},
  };
  for (const Case& c : cases) {
    // Every row starts from an empty workspace, so that "link replaces a file" replaces the file
    // from its own archive.
    Sandbox box;
    auto outcome = box.extract(c.archive);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.status.ok()) << c.what << ": " << errorText(outcome.status);
    } else {
      EXPECT_EQ(errorText(outcome.status), c.error) << c.what;
    }
    EXPECT_EQ(box.made(), c.made) << c.what;
    // "timing" is a marker and not log text: such a row allows no warning at all, while any other
    // value is the exact start of the log.
    if (c.log == "timing") {
      EXPECT_EQ(timingOnly(outcome.log), "timing") << c.what;
    } else {
      // Strictly longer, because the timing line must still follow the warning when a link has
      // failed. This also keeps the substr calls below within the log.
      ASSERT_GT(outcome.log.size(), c.log.size()) << c.what;
      EXPECT_EQ(outcome.log.substr(0, c.log.size()), c.log) << c.what;
      // Shows that the stage ran to its end after the failed link and gave just the one warning.
      EXPECT_EQ(timingOnly(outcome.log.substr(c.log.size())), "timing") << c.what;
    }
  }
}

}  // namespace
}  // namespace harrowmint
