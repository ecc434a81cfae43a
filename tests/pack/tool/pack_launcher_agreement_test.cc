// What pack and verify say about a SOURCE or a bundle, beside what the
// launcher does with the same bundle: nothing the archive cannot carry goes
// without a word, and every bundle they pass the launcher starts. Where pack
// refuses, the bundle is made as a packer without these checks would make
// it, so that verify and the launcher still meet it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/macho_builder.h"
#include "support/pack_tool_fixture.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::BundleSandbox;
using testing::LauncherRun;
using testing::linesOf;
using testing::makeApp;
using testing::PackTool;
using testing::plist;
using testing::readFile;
using testing::RunOptions;
using testing::writeFile;
using testing::writeMode;

enum class Verdict { Pass, Warn, Refuse };

struct Expected {
  Verdict verdict;
  std::string says;  // in the warning or the refusal (pack) or the error (verify)
};

// The tar of the tree at app in the launcher's dialect, sorted, as a plain
// packer makes it: each hard link a copy, no extended attributes, no FIFO.
void addTree(testing::TarBuilder& tar, const fs::path& folder, const std::string& name) {
  tar.directory(name + "/");
  std::vector<fs::path> children;
  for (const auto& entry : fs::directory_iterator(folder)) children.push_back(entry.path());
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    std::string childName = name + "/" + child.filename().string();
    struct stat status;
    ASSERT_EQ(::lstat(child.c_str(), &status), 0);
    if (S_ISLNK(status.st_mode)) {
      tar.symlink(childName, fs::read_symlink(child).string());
    } else if (S_ISDIR(status.st_mode)) {
      addTree(tar, child, childName);
    } else if (S_ISREG(status.st_mode)) {
      tar.file(childName, readFile(child), status.st_mode & 0777);
    }
  }
}

// Entries a packer could add after the tree, in names it did not list.
using ExtraEntries = std::function<void(testing::TarBuilder&)>;

std::string plainTar(const fs::path& app, const ExtraEntries& extra = {}) {
  testing::TarBuilder tar;
  addTree(tar, app, app.filename().string());
  if (extra) extra(tar);
  return tar.end().bytes();
}

// The bundle a packer without these checks makes of app, at bundle (whose
// launcher is kept), with extra entries at the archive's end.
void shipWithoutChecks(const fs::path& app, const fs::path& bundle, bool checksums = true,
                       const ExtraEntries& extra = {}) {
  fs::remove_all(bundle / "Contents/Resources");
  fs::create_directories(bundle / "Contents/Resources");
  std::string stem = app.stem().string();
  writeFile(bundle / "Contents/Resources" / (stem + ".tar.zst"),
            testing::zstdCompress(plainTar(app, extra), {.checksum = checksums}));
  fs::path plistPath = bundle / "Contents/Info.plist";
  fs::remove(plistPath);
  if (fs::is_fifo(app / "Contents/Info.plist")) {
    ASSERT_EQ(::mkfifo(plistPath.c_str(), 0644), 0);
  } else {
    fs::copy_file(app / "Contents/Info.plist", plistPath);
  }
}

// The part of bundle moved beside it, with a symbolic link to it in its place.
void linkAway(const fs::path& bundle, const std::string& part) {
  fs::path moved = bundle.parent_path() / ("moved-" + fs::path(part).filename().string());
  fs::rename(bundle / part, moved);
  fs::create_symlink(moved, bundle / part);
}

// app's Info.plist naming executable as CFBundleExecutable.
bool nameExecutable(const fs::path& app, const std::string& executable) {
  writeFile(app / "Contents/Info.plist", plist("com.example.app", "Example", executable));
  return true;
}

bool setAttribute(const fs::path& path, const char* name, std::string_view value = "x") {
  return testing::setExtendedAttribute(path.string(), name, value) == 0;
}

// Finder information is 32 bytes: xnu refuses any other length (ERANGE).
const std::string kFinderInfo = std::string("TEXTttxt") + std::string(24, '\0');

bool hasAttribute(const fs::path& path, const char* name) { return testing::hasExtendedAttribute(path.string(), name); }

// The problems a run printed, without the one every bundle with this
// machine's launcher gets and the one every unsigned app gets.
std::vector<std::string> problems(const LauncherRun& run) {
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(run.standardError)) {
    if (line.find("so the bundle will not start on macOS") != std::string::npos) continue;
    if (testing::isUnsignedAppWarning(line)) continue;
    if (line.find("warning: ") != std::string::npos || line.find("refused: ") != std::string::npos ||
        line.find("error: ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

void expectVerdict(const LauncherRun& run, const Expected& expected, const char* verb) {
  SCOPED_TRACE(verb);
  std::vector<std::string> said = problems(run);
  std::string all;
  for (const std::string& line : said) all += line + "\n";
  switch (expected.verdict) {
    case Verdict::Pass:
      EXPECT_EQ(run.exitStatus, 0) << all;
      EXPECT_EQ(said, std::vector<std::string>{});
      return;
    case Verdict::Warn:
      EXPECT_EQ(run.exitStatus, 0) << all;
      EXPECT_NE(all.find("warning: "), std::string::npos) << all;
      break;
    case Verdict::Refuse:
      EXPECT_EQ(run.exitStatus, 1) << all;
      EXPECT_NE(all.find(std::string(verb) == "pack" ? "refused: " : "error: "), std::string::npos) << all;
      break;
  }
  EXPECT_NE(all.find(expected.says), std::string::npos) << all;
}

// A home folder as long as /Users/ and 32 bytes, the longest pack and
// verify demand that a bundle fits under.
constexpr size_t kRequiredHomeBytes = 39;

// Folders of at most 200 bytes making an identifier of length bytes.
std::string longIdentifier(size_t length) {
  std::string identifier;
  while (identifier.size() < length) identifier += identifier.size() % 201 == 200 ? '/' : 'i';
  return identifier;
}

// Bytes a first start's longest path adds to the home for the identity
// (identifier, "Example") and the payload Example.tar.zst:
// "/Library/Application Support/" <identifier> "/Example/self-extraction/Example.tar".
constexpr size_t belowHome(size_t identifierBytes) { return 29 + identifierBytes + 1 + 7 + 17 + 11; }
constexpr size_t kIdentifierAtTheLimit = 1023 - kRequiredHomeBytes - belowHome(0);

// Each row says what the verbs must find in a key phrase: the whole
// sentences are their own tests' (mac_metadata, minimum_system,
// case_collisions, workspace_limits, source_walk, pack_plan,
// bundle_verification).
struct Row {
  const char* what;
  std::function<bool(const fs::path& app)> spoil;  // false: the volume refused an extended attribute
  Expected pack;
  Expected verify;
  // The launcher's last line on this machine, "" for a start that reached
  // the relaunch; nullopt where it cannot start here.
  std::optional<std::string> launcherEnds;
  std::vector<std::string> packOptions = {};
  std::string sourceName = "Example.app";
  // The bundle as shipped, changed after the pack.
  std::function<void(const fs::path& bundle, const fs::path& app)> spoilBundle = {};
  std::string listError = {};  // what list says, when it must fail
  // What the first start made, checked against the warning.
  std::function<void(const fs::path& installed)> afterStart = {};
  // False where what pack --strict refuses never reaches the payload
  // (extended attributes), so that verify --strict cannot see it.
  bool payloadShowsIt = true;
};

// The rows, for a test whose temporary folder is work and whose launcher
// that a Mac starts is macLauncher; their order and names do not depend on
// either, so that the rows can be counted and named before any test runs.
std::vector<Row> agreementRows(const fs::path& work, const std::string& macLauncher) {
  const auto nothing = [](const fs::path&) { return true; };
  return {
      {.what = "an ordinary app",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Pass, ""},
       .launcherEnds = ""},
      // Item: hard links, extended attributes, names differing in case.
      {.what = "hard links",
       .spoil =
           [](const fs::path& app) {
             fs::create_hard_link(app / "Contents/Frameworks/Lib.framework/Versions/A/Lib", app / "Contents/Lib-copy");
             return true;
           },
       .pack = {Verdict::Warn, (work / "Example.app/Contents/Lib-copy").string() + ": hard links to one file"},
       .verify = {Verdict::Pass, ""},
       .launcherEnds = "",
       .afterStart =
           [](const fs::path& installed) {
             EXPECT_EQ(fs::hard_link_count(installed / "Contents/Lib-copy"), 1u);
             EXPECT_EQ(readFile(installed / "Contents/Lib-copy"), "library");
           }},
      {.what = "extended attributes on a resource",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Resources/data", "data");
             return setAttribute(app / "Contents/Resources/data", "com.example.tag");
           },
       .pack = {Verdict::Warn, "extended attribute com.example.tag on 1 entry (" +
                                   (work / "Example.app/Contents/Resources/data").string() + ")"},
       .verify = {Verdict::Pass, ""},
       .launcherEnds = "",
       .afterStart =
           [](const fs::path& installed) {
             EXPECT_EQ(readFile(installed / "Contents/Resources/data"), "data");
             EXPECT_FALSE(hasAttribute(installed / "Contents/Resources/data", "com.example.tag"));
           }},
      // What macOS puts on every download and every file it indexes says
      // nothing about the app.
      {.what = "the system's own extended attributes",
       .spoil =
           [](const fs::path& app) {
             bool set = true;
             for (const char* name : {"com.apple.quarantine", "com.apple.provenance", "com.apple.macl",
                                      "com.apple.lastuseddate#PS", "com.apple.metadata:kMDItemWhereFroms"}) {
               set = set && setAttribute(app / "Contents/Info.plist", name) && setAttribute(app / "Contents", name);
             }
             return set;
           },
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Pass, ""},
       .launcherEnds = ""},
      // codesign refuses code that carries it: the app as signed had none,
      // and leaving it out gives the app back as signed.
      {.what = "Finder information on a file",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Resources/document", "doc");
             return setAttribute(app / "Contents/Resources/document", "com.apple.FinderInfo", kFinderInfo);
           },
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Pass, ""},
       .launcherEnds = "",
       .payloadShowsIt = false},
      {.what = "the same Finder information with --strict",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Resources/document", "doc");
             return setAttribute(app / "Contents/Resources/document", "com.apple.FinderInfo", kFinderInfo);
           },
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Pass, ""},
       .launcherEnds = std::nullopt,
       .packOptions = {"--strict", "--launcher", macLauncher},
       .payloadShowsIt = false},
      // Its signature is in extended attributes on a Mac, which this machine
      // does not see and no payload carries: a warning whatever it shows.
      {.what = "a script in Contents/MacOS",
       .spoil =
           [](const fs::path& app) {
             writeMode(app / "Contents/MacOS/helper", "#!/bin/sh\n", 0755);
             return true;
           },
       .pack = {Verdict::Warn, "Example.app/Contents/MacOS/helper: a file that is not Mach-O (script)"},
       .verify = {Verdict::Warn, "entry Example.app/Contents/MacOS/helper: a file that is not Mach-O (script)"},
       .launcherEnds = ""},
      {.what = "a script with code-signature attributes in Contents/MacOS, with --strict",
       .spoil =
           [](const fs::path& app) {
             writeMode(app / "Contents/MacOS/helper", "#!/bin/sh\n", 0755);
             return setAttribute(app / "Contents/MacOS/helper", "com.apple.cs.CodeSignature");
           },
       .pack = {Verdict::Refuse, "Example.app/Contents/MacOS/helper: a file that is not Mach-O (script)"},
       .verify = {Verdict::Warn, "entry Example.app/Contents/MacOS/helper: a file that is not Mach-O (script)"},
       .launcherEnds = "",
       .packOptions = {"--strict"},
       .afterStart =
           [](const fs::path& installed) {
             EXPECT_FALSE(hasAttribute(installed / "Contents/MacOS/helper", "com.apple.cs.CodeSignature"));
           }},
      {.what = "a Mach-O program with extended attributes in Contents/MacOS",
       .spoil =
           [](const fs::path& app) {
             writeMode(app / "Contents/MacOS/tool",
                       std::string("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8) + std::string(24, '\0'), 0755);
             return setAttribute(app / "Contents/MacOS/tool", "com.example.tag");
           },
       .pack = {Verdict::Warn, "extended attribute com.example.tag on 1 entry (" +
                                   (work / "Example.app/Contents/MacOS/tool").string() + ")"},
       .verify = {Verdict::Pass, ""},
       .launcherEnds = ""},
      // Judged as the launcher makes the name, whatever its spelling.
      {.what = "a script in Contents/MacOS spelt with // in the archive",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Warn, "entry Example.app/Contents//MacOS/helper: a file that is not Mach-O (script)"},
       .launcherEnds = "",
       .spoilBundle =
           [](const fs::path& bundle, const fs::path& app) {
             testing::TarBuilder tar;
             addTree(tar, app, "Example.app");
             tar.file("Example.app/Contents//MacOS/helper", "#!/bin/sh\n", 0755).end();
             writeFile(bundle / "Contents/Resources/Example.tar.zst", testing::zstdCompress(tar.bytes()));
           }},
      // The attributes of Resources/data, split off by a copy through a
      // volume without them; on a Mac a file of its own, outside the seal.
      {.what = "an AppleDouble file",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Resources/data", "data");
             writeFile(app / "Contents/Resources/._data", "\x00\x05\x16\x07attributes");
             return true;
           },
       .pack = {Verdict::Refuse, "Example.app/Contents/Resources/._data: AppleDouble file"},
       .verify = {Verdict::Warn, "entry Example.app/Contents/Resources/._data: AppleDouble file"},
       .launcherEnds = ""},
      // Item: what the launcher needs of the system. Not started here: the
      // launcher is a Mac's.
      {.what = "a minimum system below the launcher's",
       .spoil =
           [](const fs::path& app) {
             std::string text = plist("com.example.app", "Example", "Example");
             text.insert(text.find("</dict>"), "\t<key>LSMinimumSystemVersion</key>\n\t<string>10.13</string>\n");
             writeFile(app / "Contents/Info.plist", text);
             return true;
           },
       .pack = {Verdict::Warn, "LSMinimumSystemVersion 10.13 is below macOS 11.0"},
       .verify = {Verdict::Warn, "LSMinimumSystemVersion 10.13 is below macOS 11.0"},
       .launcherEnds = std::nullopt,
       .packOptions = {"--launcher", macLauncher}},
      // This volume keeps both names, so the launcher makes both here; on the
      // default macOS volume the second is made over the first.
      {.what = "names differing only in case",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Resources/Read", "upper");
             writeFile(app / "Contents/Resources/read", "lower");
             return true;
           },
       .pack = {Verdict::Refuse, "Read and read differ only in case"},
       .verify = {Verdict::Refuse, "Resources/Read and Example.app/Contents/Resources/read differ only in case"},
       .launcherEnds = ""},
      // Item: what the launcher refuses.
      {.what = "a bundle named Backup.app",
       .spoil = nothing,
       .pack = {Verdict::Refuse, "an app named Backup.app cannot be shipped"},
       .verify = {Verdict::Refuse, "the archive's bundle is named Backup.app"},
       .launcherEnds = "error: PathAlreadyExists",
       .sourceName = "Backup.app"},
      {.what = "an identifier with a folder name of 312 bytes",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Info.plist",
                       plist("com.example." + std::string(300, 'z'), "Example", "Example"));
             return true;
           },
       .pack = {Verdict::Refuse, "makes a folder name of 312 bytes"},
       .verify = {Verdict::Refuse, "makes a folder name of 312 bytes"},
       .launcherEnds = "error: NameTooLong"},
      {.what = "a longest path of 1024 bytes under the home",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Info.plist",
                       plist(longIdentifier(kIdentifierAtTheLimit + 1), "Example", "Example"));
             return true;
           },
       .pack = {Verdict::Refuse, "under a home of /Users/ and 32 bytes it is 1024 bytes"},
       .verify = {Verdict::Refuse, "under a home of /Users/ and 32 bytes it is 1024 bytes"},
       .launcherEnds = "error: NameTooLong"},
      {.what = "a longest path of 1023 bytes under the home",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Info.plist", plist(longIdentifier(kIdentifierAtTheLimit), "Example", "Example"));
             return true;
           },
       .pack = {Verdict::Warn, "only under a home of at most 39 bytes"},
       .verify = {Verdict::Warn, "only under a home of at most 39 bytes"},
       .launcherEnds = ""},
      // The launcher opens it without waiting: with no writer it reads as
      // empty, so no identifier is found.
      {.what = "an Info.plist that is a FIFO",
       .spoil =
           [](const fs::path& app) {
             fs::remove(app / "Contents/Info.plist");
             return ::mkfifo((app / "Contents/Info.plist").c_str(), 0644) == 0;
           },
       .pack = {Verdict::Refuse, "Contents/Info.plist: is a FIFO, not a file"},
       .verify = {Verdict::Refuse, "Contents/Info.plist: is a FIFO, not a file"},
       .launcherEnds = "error: UnexpectedNull"},
      {.what = "an icon that links to a FIFO",
       .spoil =
           [work](const fs::path& app) {
             std::string text = plist("com.example.app", "Example", "Example");
             text.insert(text.find("</dict>"), "\t<key>CFBundleIconFile</key>\n\t<string>Icon</string>\n");
             writeFile(app / "Contents/Info.plist", text);
             fs::create_directories(app / "Contents/Resources");
             fs::create_symlink(work / "icon-fifo", app / "Contents/Resources/Icon.icns");
             return fs::exists(work / "icon-fifo") || ::mkfifo((work / "icon-fifo").c_str(), 0644) == 0;
           },
       .pack = {Verdict::Warn, "Contents/Resources/Icon.icns, which is a FIFO, not a file"},
       .verify = {Verdict::Warn, "entry Example.app/Contents/Resources/Icon.icns: symbolic link to " +
                                     (work / "icon-fifo").string() + " is absolute"},
       .launcherEnds = ""},
      {.what = "a payload that is a FIFO",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "Contents/Resources/Example.tar.zst: the payload is a FIFO, not a file"},
       .launcherEnds = "error: FileNotFound",
       .spoilBundle =
           [](const fs::path& bundle, const fs::path&) {
             fs::remove(bundle / "Contents/Resources/Example.tar.zst");
             ASSERT_EQ(::mkfifo((bundle / "Contents/Resources/Example.tar.zst").c_str(), 0644), 0);
           },
       .listError = "Contents/Resources/Example.tar.zst: the payload is a FIFO, not a file"},
      {.what = "a payload without content checksums",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Warn, "Contents/Resources/Example.tar.zst: its frames carry no content checksum"},
       .launcherEnds = "",
       .spoilBundle = [](const fs::path& bundle,
                         const fs::path& app) { shipWithoutChecks(app, bundle, /*checksums=*/false); }},
      {.what = "an archive with a hard link entry",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "error: TarUnsupportedFileType"},
       .launcherEnds = "error: TarUnsupportedFileType",
       .spoilBundle =
           [](const fs::path& bundle, const fs::path&) {
             testing::TarBuilder tar;
             tar.directory("Example.app/").raw(testing::tarHeader({.name = "Example.app/h", .typeFlag = '1'})).end();
             writeFile(bundle / "Contents/Resources/Example.tar.zst", testing::zstdCompress(tar.bytes()));
           }},
      // Item: bundle parts that are symbolic links. The launcher takes its
      // bundle from the canonical path of its executable, so with the
      // executable linked into another bundle it unpacks, swaps and opens
      // that one.
      {.what = "an executable linked into another bundle",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "Contents/MacOS/Example is a symbolic link"},
       .launcherEnds = "",
       .spoilBundle =
           [](const fs::path& bundle, const fs::path&) {
             fs::path other = bundle.parent_path() / "Other.app";
             fs::copy(bundle, other, fs::copy_options::recursive);
             fs::remove(bundle / "Contents/MacOS/Example");
             fs::create_symlink(other / "Contents/MacOS/Example", bundle / "Contents/MacOS/Example");
           },
       .afterStart =
           [](const fs::path& installed) {
             EXPECT_TRUE(fs::exists(installed.parent_path() / "Other.app/Contents/Frameworks"));
             EXPECT_TRUE(fs::is_symlink(installed / "Contents/MacOS/Example"));
           }},
      {.what = "a bundle whose Contents is a link",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "Applications/Example.app/Contents is a symbolic link"},
       .launcherEnds = "error: FileNotFound",
       .spoilBundle = [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents"); }},
      {.what = "a bundle whose Contents/MacOS is a link",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "Applications/Example.app/Contents/MacOS is a symbolic link"},
       .launcherEnds = "error: FileNotFound",
       .spoilBundle = [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents/MacOS"); }},
      {.what = "a bundle whose Info.plist is a link",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "Applications/Example.app/Contents/Info.plist is a symbolic link"},
       .launcherEnds = "",
       .spoilBundle = [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents/Info.plist"); }},
      {.what = "a bundle whose Contents/Resources is a link",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "Applications/Example.app/Contents/Resources is a symbolic link"},
       .launcherEnds = "",
       .spoilBundle = [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents/Resources"); }},
      {.what = "a bundle whose payload is a link",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "Applications/Example.app/Contents/Resources/Example.tar.zst is a symbolic link"},
       .launcherEnds = "",
       .spoilBundle = [](const fs::path& bundle,
                         const fs::path&) { linkAway(bundle, "Contents/Resources/Example.tar.zst"); }},
      {.what = "a source whose Contents/MacOS is a link",
       .spoil =
           [work](const fs::path& app) {
             fs::remove_all(work / "outside-MacOS");
             fs::rename(app / "Contents/MacOS", work / "outside-MacOS");
             fs::create_directory_symlink(work / "outside-MacOS", app / "Contents/MacOS");
             return true;
           },
       .pack = {Verdict::Refuse, "Example.app/Contents/MacOS is a symbolic link"},
       .verify = {Verdict::Refuse, "Contents/MacOS/Example (CFBundleExecutable) is not in a real folder"},
       .launcherEnds = ""},
      // Item: names as the launcher makes them, "." and empty components
      // dropped, before any check.
      {.what = "names differing only in case, one spelt with ./",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Refuse, "Resources/Read and Example.app/Contents/Resources/read differ only in case"},
       .launcherEnds = "",
       .spoilBundle =
           [](const fs::path& bundle, const fs::path& app) {
             shipWithoutChecks(app, bundle, true, [](testing::TarBuilder& tar) {
               tar.directory("Example.app/Contents/Resources/")
                   .file("Example.app/Contents/Resources/Read", "upper")
                   .file("Example.app/Contents/./Resources/./read", "lower");
             });
           }},
      {.what = "a link spelt with ./ that climbs out of the app",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Warn,
                  "entry Example.app/Contents/././x: symbolic link to ../../../secret leaves the bundle"},
       .launcherEnds = "",
       .spoilBundle =
           [](const fs::path& bundle, const fs::path& app) {
             shipWithoutChecks(app, bundle, true, [](testing::TarBuilder& tar) {
               tar.symlink("Example.app/Contents/././x", "../../../secret");
             });
           }},
      {.what = "a link spelt with // that climbs out of the app",
       .spoil = nothing,
       .pack = {Verdict::Pass, ""},
       .verify = {Verdict::Warn, "entry Example.app/Contents//x: symbolic link to ../../secret leaves the bundle"},
       .launcherEnds = "",
       .spoilBundle =
           [](const fs::path& bundle, const fs::path& app) {
             shipWithoutChecks(app, bundle, true, [](testing::TarBuilder& tar) {
               tar.symlink("Example.app/Contents//x", "../../secret");
             });
           }},
      // Item: names that APFS and HFS+ take for one. This volume keeps both.
      {.what = "one name composed and decomposed",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Resources/caf\xc3\xa9", "composed");
             writeFile(app / "Contents/Resources/cafe\xcc\x81", "decomposed");
             return true;
           },
       .pack = {Verdict::Refuse, "cafe\\xcc\\x81 and caf\\xc3\\xa9 are one name in two Unicode forms"},
       .verify = {Verdict::Refuse, "Resources/caf\\xc3\\xa9 are one name in two Unicode forms"},
       .launcherEnds = ""},
      {.what = "names differing in the case of a letter beyond ASCII",
       .spoil =
           [](const fs::path& app) {
             writeFile(app / "Contents/Resources/\xc3\x89t\xc3\xa9", "upper");
             writeFile(app / "Contents/Resources/\xc3\xa9t\xc3\xa9", "lower");
             return true;
           },
       .pack = {Verdict::Refuse, "\xc3\x89t\xc3\xa9 and \xc3\xa9t\xc3\xa9 differ only in case"},
       .verify = {Verdict::Refuse, "Resources/\xc3\xa9t\xc3\xa9 differ only in case"},
       .launcherEnds = ""},
      // Item: the installed app's own program.
      {.what = "an app whose CFBundleExecutable leaves Contents/MacOS",
       .spoil = [](const fs::path& app) { return nameExecutable(app, "../../../../../usr/bin/dash"); },
       .pack = {Verdict::Refuse, "CFBundleExecutable \"../../../../../usr/bin/dash\" is not a file name"},
       .verify = {Verdict::Refuse, "CFBundleExecutable \"../../../../../usr/bin/dash\" is not a plain file name"},
       .launcherEnds = "",
       .spoilBundle =
           [](const fs::path& bundle, const fs::path&) {
             writeFile(bundle / "Contents/Info.plist", plist("com.example.app", "Example", "Example"));
           }},
      {.what = "an app whose executable is a script",
       .spoil =
           [](const fs::path& app) {
             writeMode(app / "Contents/MacOS/Example", "#!/bin/sh\necho hi\n", 0755);
             return true;
           },
       .pack = {Verdict::Refuse, "Contents/MacOS/Example (CFBundleExecutable) is not a Mach-O program (script)"},
       .verify = {Verdict::Refuse, "Contents/MacOS/Example (CFBundleExecutable) is not a Mach-O program (script)"},
       .launcherEnds = ""},
      // Item: one payload. Which of two the launcher takes is the volume's
      // listing order, so its start is not judged here.
      {.what = "an icon named like a payload",
       .spoil =
           [](const fs::path& app) {
             std::string text = plist("com.example.app", "Example", "Example");
             text.insert(text.find("</dict>"), "\t<key>CFBundleIconFile</key>\n\t<string>Icon.zst</string>\n");
             writeFile(app / "Contents/Info.plist", text);
             writeFile(app / "Contents/Resources/Icon.zst", "icon");
             return true;
           },
       .pack = {Verdict::Refuse, "CFBundleIconFile \"Icon.zst\" would be a second .zst in Contents/Resources"},
       .verify = {Verdict::Refuse, "Contents/Resources holds 2 payloads"},
       .launcherEnds = std::nullopt,
       .spoilBundle =
           [](const fs::path& bundle, const fs::path& app) {
             fs::copy_file(app / "Contents/Resources/Icon.zst", bundle / "Contents/Resources/Icon.zst");
           }},
  };
}

// A row's name as a test's: its words, each begun in capitals, letters and
// digits only, "." and "/" spelt out so that "./" and "//" stay apart.
std::string rowName(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  bool wordStart = true;
  for (char c : std::string(agreementRows({}, {})[info.param].what)) {
    if (c == '\'') continue;  // "system's": one word
    if (c == '.' || c == '/') {
      name += c == '.' ? "Dot" : "Slash";
      wordStart = true;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      wordStart = false;
    } else {
      wordStart = true;
    }
  }
  return name;
}

// One row a test: pack and verify on the row's source and bundle, then,
// where the launcher starts here, its first start.
class PackAndVerifyAgree : public PackTool, public ::testing::WithParamInterface<size_t> {};

TEST_P(PackAndVerifyAgree, WithTheLauncher) {
  // A launcher that a Mac starts, as far as its headers tell: arm64,
  // signed, for macOS 11.0 and later.
  const std::string macLauncher = (work / "mac-launcher").string();
  writeMode(macLauncher, testing::thinMachO({}), 0755);
  const Row row = agreementRows(work.path(), macLauncher)[GetParam()];
  BundleSandbox bundleSandbox;
  bundleSandbox.writeStandardInfoPlist();
  const fs::path app = work / row.sourceName;
  fs::remove_all(app);
  makeApp(app);
  if (!row.spoil(app)) {
    // The user attributes a test can set; some volumes keep none.
    writeFile(work / "probe", "x");
    ASSERT_FALSE(setAttribute(work / "probe", "user.probe")) << "the row could not set up its source";
    GTEST_SKIP() << "the temporary folder's volume refuses extended attributes";
  }

  RunOptions tool;
  tool.executable = PACK_TOOL_PATH;
  tool.arguments = {"pack", app.string(), bundleSandbox.bundle().string(), "--force"};
  tool.arguments.insert(tool.arguments.end(), row.packOptions.begin(), row.packOptions.end());
  tool.outputName = "pack";
  LauncherRun packed = bundleSandbox.run(tool);
  expectVerdict(packed, row.pack, "pack");
  if (row.pack.verdict == Verdict::Refuse) shipWithoutChecks(app, bundleSandbox.bundle());
  if (row.spoilBundle) row.spoilBundle(bundleSandbox.bundle(), app);

  tool.arguments = {"verify", bundleSandbox.bundle().string()};
  tool.outputName = "verify";
  expectVerdict(bundleSandbox.run(tool), row.verify, "verify");
  // One table for both: verify --strict fails where pack --strict refuses
  // what the bundle ships, and only there; both with a launcher that a Mac
  // starts, so that the bundle's content alone decides.
  if (!row.spoilBundle && row.payloadShowsIt) {
    RunOptions strict = tool;
    strict.arguments = {"pack", app.string(), (work / "strict").string(), "--strict", "--launcher", macLauncher};
    strict.arguments.insert(strict.arguments.end(), row.packOptions.begin(), row.packOptions.end());
    fs::remove_all(work / "strict");
    fs::create_directory(work / "strict");
    strict.outputName = "pack-strict";
    LauncherRun packedStrictly = bundleSandbox.run(strict);
    const bool packRefuses = packedStrictly.exitStatus != 0;
    std::map<fs::path, std::string> launchers;
    for (const auto& entry : fs::directory_iterator(bundleSandbox.bundle() / "Contents/MacOS")) {
      if (!entry.is_regular_file()) continue;
      launchers[entry.path()] = readFile(entry.path());
      writeFile(entry.path(), readFile(macLauncher));
    }
    strict.arguments = {"verify", bundleSandbox.bundle().string(), "--strict"};
    strict.outputName = "verify-strict";
    LauncherRun verifiedStrictly = bundleSandbox.run(strict);
    for (const auto& [path, bytes] : launchers) writeFile(path, bytes);
    // Besides the download's own signature, which pack cannot give yet.
    bool verifyRefuses = false;
    for (const std::string& line : linesOf(verifiedStrictly.standardError)) {
      verifyRefuses = verifyRefuses ||
                      ((line.find("refused: ") != std::string::npos || line.find("error: ") != std::string::npos) &&
                       !testing::isUnsignedDownloadProblem(line));
    }
    EXPECT_EQ(verifyRefuses, packRefuses) << "pack --strict says:\n"
                                          << packedStrictly.standardError << "verify --strict says:\n"
                                          << verifiedStrictly.standardError;
  }
  if (!row.listError.empty()) {
    tool.arguments = {"list", bundleSandbox.bundle().string()};
    tool.outputName = "list";
    LauncherRun listed = bundleSandbox.run(tool);
    EXPECT_EQ(listed.exitStatus, 1);
    EXPECT_NE(listed.standardError.find(row.listError), std::string::npos) << listed.standardError;
  }
  if (!row.launcherEnds) return;

  // The launcher under a home exactly as long as the one pack and verify
  // judge by.
  const std::string root = bundleSandbox.root().string();
  ASSERT_GT(kRequiredHomeBytes, root.size() + 1) << "the temporary folder's path is too long for the home";
  const fs::path home = root + "/" + std::string(kRequiredHomeBytes - root.size() - 1, 'h');
  fs::create_directories(home);
  bundleSandbox.installRecordingOpen();
  RunOptions start;
  start.environment = {"HOME=" + home.string(), "PATH=" + bundleSandbox.bin().string() + ":/usr/bin:/bin"};
  LauncherRun started = bundleSandbox.run(start);
  std::vector<std::string> lines = linesOf(started.standardError);
  ASSERT_FALSE(lines.empty());
  if (row.launcherEnds->empty()) {
    EXPECT_EQ(started.exitStatus, 0) << started.standardError;
    EXPECT_EQ(lines.back().find("error: "), std::string::npos) << started.standardError;
    if (row.afterStart) row.afterStart(bundleSandbox.bundle());
  } else {
    EXPECT_EQ(started.exitStatus, 1) << started.standardError;
    EXPECT_EQ(lines.back(), *row.launcherEnds) << started.standardError;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PackAndVerifyAgree, ::testing::Range<size_t>(0, agreementRows({}, {}).size()), rowName);

}  // namespace
}  // namespace harrowmint
