/*
 * Runs planPack on small app bundles built in a temporary folder and checks the plan it returns or
 * the refusals it leaves in Diagnostics. The fixture prepares a launcher and a source that pass,
 * so a test changes something on disk or in the options and then calls plan. That call replaces
 * the fixture's diagnostics, so refusals have to be read before the next one. One table spoils the
 * inputs and also compares snapshots of the folder around the call, since planning must leave the
 * disk alone; another varies the source's name.
 */
#include "pack/packing/pack_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/macho_builder.h"
#include "support/pack_tool_fixture.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::makeApp;
using testing::makeOldBundle;
using testing::plist;
using testing::writeFile;
using testing::writeMode;

// Every check of a pack, called as the verb calls it, with a launcher that
// starts on a Mac so that only what a case makes is named.
class PackPlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    writeMode(launcher, testing::thinMachO(testing::MachOSlice{}), 0755);
    makeApp(source);
  }

  // Sets the fixture's paths first and lets adjust change them afterwards, so a case can override
  // a path or derive one from another. Diagnostics are built anew with the given strictness, so
  // refusals of an earlier call do not mix with this one's.
  std::optional<PackPlan> plan(std::function<void(PackOptions&)> adjust = {}, bool strict = false) {
    PackOptions options;
    options.source = source.string();
    options.output = output.string();
    options.launcher = launcher.string();
    if (adjust) adjust(options);
    diagnostics = Diagnostics(strict);
    return planPack(allocator, options, diagnostics);
  }

  // The refusals, one of which must hold phrase.
  void expectRefusedWith(const std::string& phrase) {
    // Further refusals may stand beside the expected one. With no refusals at all, found stays
    // false and the check fails.
    std::vector<std::string> refusals = diagnostics.messages(Severity::Refusal);
    bool found = false;
    for (const std::string& refusal : refusals) found = found || refusal.find(phrase) != std::string::npos;
    EXPECT_TRUE(found) << "\"" << phrase << "\" in " << ::testing::PrintToString(refusals);
  }

  Allocator allocator;
  Diagnostics diagnostics;
  // Must stay above the three paths: members are initialised in the order they are declared, and
  // source, output and launcher are built from work.
  testing::TempDir work;
  const fs::path source = work / "Example.app";
  const fs::path output = work / "Shipped.app";
  const fs::path launcher = work / "launcher";
};

// What the plan holds for the writing, which looks at nothing more.
TEST_F(PackPlanning, APlanHoldsWhatTheWritingNeeds) {
  std::optional<PackPlan> planned = plan();
  ASSERT_TRUE(planned.has_value()) << ::testing::PrintToString(diagnostics.messages(Severity::Refusal));
  EXPECT_EQ(planned->bundleName, "Example.app");
  EXPECT_EQ(planned->source, source.string());
  EXPECT_EQ(planned->place.output, output.string());
  EXPECT_EQ(planned->place.outputParent, work.path().string());
  EXPECT_EQ(planned->identity.identifier, "com.example.app");
  EXPECT_EQ(planned->identity.name, "Example");
  EXPECT_EQ(planned->identity.executable, "Example");
  EXPECT_EQ(planned->plistText, plist("com.example.app", "Example", "Example"));
  EXPECT_FALSE(planned->plistWasBinary);
  EXPECT_FALSE(planned->place.replacing);
  EXPECT_EQ(planned->signature, "signature: none; seal: none; ticket: none");
  // Counts the entries of the bundle that makeApp builds, so a file added there changes this
  // number.
  EXPECT_EQ(planned->tree.entries.size(), 12u);
  EXPECT_EQ(planned->tree.entries.front().archiveName, "Example.app/");
  EXPECT_TRUE(diagnostics.messages(Severity::Refusal).empty());
  // Trailing slashes are no part of the names; an old bundle is replaced
  // with force.
  makeOldBundle(output);
  // The old bundle is made only after the first plan's checks, because replacing had to be false
  // there.
  planned = plan([this](PackOptions& options) {
    options.source = source.string() + "//";
    options.output = output.string() + "/";
    options.force = true;
  });
  ASSERT_TRUE(planned.has_value()) << ::testing::PrintToString(diagnostics.messages(Severity::Refusal));
  EXPECT_EQ(planned->source, source.string());
  EXPECT_TRUE(planned->place.replacing);
}

// Each thing in SOURCE, the launcher or OUTPUT that the launcher could not
// ship as it is: refused, named by its path, and no plan.
TEST_F(PackPlanning, RefusalsNameThePath) {
  // spoil runs on a fresh source and an absent output; adjust runs later, inside plan, once the
  // default paths are set. A case may use both, as the one with the source inside the output does.
  struct Case {
    const char* what;
    std::function<void(const fs::path& app, const fs::path& output)> spoil;
    std::function<void(PackOptions&)> adjust;
    std::string refusal;  // a phrase of one of the refusals
    bool strict = false;
  };
  const auto none = [](PackOptions&) {};
  // Makes a path too long for ustar out of components a file system takes: "Example.app/" is 12
  // bytes, this is 210, and a slash with the 60-byte file name adds 61, which is 283 against a
  // limit of 256.
  const std::string deep = "Contents/" + std::string(100, 'd') + "/" + std::string(100, 'e');
  const Case cases[] = {
      {"app without its executable",
       [](const fs::path& app, const fs::path&) { fs::remove(app / "Contents/MacOS/Example"); }, none,
       "Example.app: Contents/MacOS/Example (CFBundleExecutable) is missing"},
      {"executable that is a link",
       [](const fs::path& app, const fs::path&) {
         // The executable is moved, not deleted, so the link leads to a real file and the refusal
         // is for the link itself, not for a missing file.
         fs::rename(app / "Contents/MacOS/Example", app / "Contents/MacOS/Real");
         fs::create_symlink("Real", app / "Contents/MacOS/Example");
       },
       none, "Contents/MacOS/Example (CFBundleExecutable) is a symbolic link"},
      {"executable without execute permission",
       [](const fs::path& app, const fs::path&) {
         ASSERT_EQ(::chmod((app / "Contents/MacOS/Example").c_str(), 0644), 0);
       },
       none, "Contents/MacOS/Example (CFBundleExecutable) has no execute permission"},
      {"Contents a link",
       [](const fs::path& app, const fs::path&) {
         fs::rename(app / "Contents", app / "Real");
         fs::create_directory_symlink("Real", app / "Contents");
       },
       none, "Example.app/Contents is a symbolic link"},
      {"identifier with a .. component",
       [](const fs::path& app, const fs::path&) {
         writeFile(app / "Contents/Info.plist", plist("../../x", "Example", "Example"));
       },
       none, "CFBundleIdentifier \"../../x\" holds a \"..\" component; the launcher refuses it with BadPathName"},
      {"a name the launcher reads otherwise than macOS",
       [](const fs::path& app, const fs::path&) {
         // The first CFBundleName in the text stands inside an XML comment, and the first string
         // element after it is the executable's, Example. The real key further down holds Real. A
         // text search that does not know comments and an XML parser thus come to different names.
         writeFile(app / "Contents/Info.plist",
                   "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n<!-- CFBundleName: below -->\n"
                   "<key>CFBundleExecutable</key><string>Example</string>\n"
                   "<key>CFBundleIdentifier</key><string>com.example.app</string>\n"
                   "<key>CFBundleName</key><string>Real</string>\n</dict>\n</plist>\n");
       },
       none,
       "Contents/Info.plist: the launcher reads CFBundleName as \"Example\", macOS as \"Real\"; the first start "
       "would name its workspace for another app than it installs"},
      {"binary plist that does not read",
       [](const fs::path& app, const fs::path&) {
         // Has the magic of a binary plist but ends after 11 bytes, fewer than the 32-byte trailer
         // the format needs, so it is taken for binary and then fails to read.
         writeFile(app / "Contents/Info.plist", std::string("bplist00\xd1\x01\x02", 11));
       },
       none, "Contents/Info.plist: a binary plist that cannot be read (InvalidArgument)"},
      {"AppleDouble file", [](const fs::path& app, const fs::path&) { writeFile(app / "Contents/._Example", "x"); },
       none, "Contents/._Example: AppleDouble file"},
      {"name over 256 bytes",
       [&deep](const fs::path& app, const fs::path&) {
         fs::create_directories(app / deep);
         writeFile(app / deep / std::string(60, 'f'), "x");
       },
       none, "bytes long; a ustar header holds at most 256"},
      {"absolute link, strictly",
       [](const fs::path& app, const fs::path&) { fs::create_symlink("/usr/lib", app / "Contents/abs"); }, none,
       "Contents/abs: symbolic link to /usr/lib is absolute; it will point outside the installed app (--strict)", true},
      {"missing launcher", [](const fs::path&, const fs::path&) {},
       [](PackOptions& options) { options.launcher = "/nonexistent/launcher"; },
       "/nonexistent/launcher: no launcher there"},
      {"launcher that is not Mach-O, strictly", [](const fs::path&, const fs::path&) {},
       [](PackOptions& options) { options.launcher = LAUNCHER_PATH; },
       "(not Mach-O), so the bundle will not start on macOS", true},
      {"existing output without force", [](const fs::path&, const fs::path& out) { makeOldBundle(out); }, none,
       "Shipped.app: already exists; add --force to replace it"},
      {"output a plain file", [](const fs::path&, const fs::path& out) { writeFile(out, "data"); },
       [](PackOptions& options) { options.force = true; },
       "Shipped.app: is a file, not an app bundle; --force replaces only an app bundle"},
      {"output a folder that is no bundle",
       [](const fs::path&, const fs::path& out) { writeFile(out / "notes.txt", "data"); },
       [](PackOptions& options) { options.force = true; },
       "Shipped.app: is a folder but not an app bundle (it has no Contents/Info.plist)"},
      {"output a link to a bundle",
       [](const fs::path&, const fs::path& out) {
         // The link leads to a real bundle, so following it would find something that force may
         // replace. Other.app stays in work for the later cases, since the loop clears source and
         // output alone.
         makeOldBundle(out.parent_path() / "Other.app");
         fs::create_directory_symlink("Other.app", out);
       },
       [](PackOptions& options) { options.force = true; }, "Shipped.app: is a symbolic link, not an app bundle"},
      {"output without .app", [](const fs::path&, const fs::path&) {},
       [](PackOptions& options) { options.output = options.output.substr(0, options.output.size() - 4); },
       "Shipped: the output must be an app bundle, a name that ends in .app"},
      {"output the source itself", [](const fs::path&, const fs::path&) {},
       [](PackOptions& options) { options.output = options.source; }, "Example.app: is the source itself"},
      {"output a bundle holding the source",
       [](const fs::path&, const fs::path& out) {
         makeOldBundle(out);
         makeApp(out / "Contents/Resources/Example.app");
       },
       [](PackOptions& options) {
         // Built from options.output, which plan has set by now. Force is on so that the refusal
         // is for where the source lies, not for the output being there already.
         options.source = options.output + "/Contents/Resources/Example.app";
         options.force = true;
       },
       "Shipped.app: the source "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case may leave a link, a file or a folder at these paths. remove_all removes a link itself
    // and not what it leads to.
    fs::remove_all(source);
    fs::remove_all(output);
    makeApp(source);
    c.spoil(source, output);
    // Taken after spoil, so that the case's own changes do not count as a difference.
    auto before = testing::snapshotTree(work.path(), {});
    EXPECT_FALSE(plan(c.adjust, c.strict).has_value());
    expectRefusedWith(c.refusal);
    EXPECT_EQ(testing::snapshotTree(work.path(), {}), before) << "the checks changed the disk";
  }
}

// SOURCE is a bundle whose name the launcher can ship: named *.app, and not
// the name it keeps the replaced bundle under, in any ASCII case, as the
// default macOS volume takes it.
TEST_F(PackPlanning, SourceNamesTheLauncherCannotShip) {
  // refusal is the whole text after the folder's path; an empty one means that the name must yield
  // a plan.
  struct Case {
    std::string name;
    std::string refusal;
  };
  const std::string backup =
      " cannot be shipped: the launcher keeps the bundle it replaces under the name backup.app in the same folder, "
      "in any case, and would stop with PathAlreadyExists; rename the app";
  const std::string notABundle = ": the source must be an app bundle, a folder whose name ends in .app";
  // The length cases sit on both sides of the limit: 96 + 4 bytes is 100 and refused, 95 + 4 is 99
  // and planned. The bundle's own entry is its name plus a slash, and with nothing after that
  // slash it cannot be split, so it has to fit the 100-byte name field whole.
  const Case cases[] = {
      {"backup.app", "backup.app: an app named backup.app" + backup},
      {"Backup.app", "Backup.app: an app named Backup.app" + backup},
      {"BACKUP.app", "BACKUP.app: an app named BACKUP.app" + backup},
      {"bAcKuP.app", "bAcKuP.app: an app named bAcKuP.app" + backup},
      {"Example", "Example" + notABundle},
      {".app", ".app" + notABundle},
      {std::string(96, 'n') + ".app",
       std::string(96, 'n') + ".app: the bundle's name is over 99 bytes, too long for the archive"},
      {std::string(95, 'n') + ".app", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path odd = work / c.name;
    makeApp(odd);
    std::optional<PackPlan> planned = plan([&odd](PackOptions& options) { options.source = odd.string(); });
    if (c.refusal.empty()) {
      EXPECT_TRUE(planned.has_value()) << ::testing::PrintToString(diagnostics.messages(Severity::Refusal));
      continue;
    }
    EXPECT_FALSE(planned.has_value());
    // Compares the whole list, so a bad name must give exactly one refusal. Joining with an empty
    // name yields the folder's path with its closing separator, ready for the bundle's name.
    EXPECT_EQ(diagnostics.messages(Severity::Refusal), std::vector<std::string>{(work / "").string() + c.refusal});
  }
}

}  // namespace
}  // namespace harrowmint::pack
