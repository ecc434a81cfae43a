// What pack and verify say about a SOURCE or a bundle, beside what the
// launcher does with the same bundle: nothing the archive cannot carry goes
// without a word, and every bundle they pass the launcher starts. Where pack
// refuses, the bundle is made as a packer without these checks would make
// it, so that verify and the launcher still meet it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The outcome a row expects from one run of pack or verify, as expectVerdict tests it. Pass is
// exit 0 with no problem line left, Warn is exit 0 with at least one warning, and Refuse is exit 1
// with a refusal or an error.
enum class Verdict { Pass, Warn, Refuse };

// One verb's expected outcome. For Pass the phrase is not looked at, since expectVerdict returns
// before its last check, so those rows leave it empty.
struct Expected {
  Verdict verdict;
  std::string says;  // in the warning or the refusal (pack) or the error (verify)
};

// The tar of the tree at app in the launcher's dialect, sorted, as a plain
// packer makes it: each hard link a copy, no extended attributes, no FIFO.
void addTree(testing::TarBuilder& tar, const fs::path& folder, const std::string& name) {
  // The folder's own entry goes in before its children, so a reader that makes entries in order
  // has the parent in place first, and an empty folder is kept as well.
  tar.directory(name + "/");
  std::vector<fs::path> children;
  // The order of a directory_iterator is unspecified. Collecting and sorting the children makes
  // the archive depend on the tree alone, so a row behaves alike on volumes that list their
  // folders differently.
  for (const auto& entry : fs::directory_iterator(folder)) children.push_back(entry.path());
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    std::string childName = name + "/" + child.filename().string();
    struct stat status;
    // lstat, not stat, so that a link is stored as a link, and a link to a folder is not walked
    // into. The assertion returns from this call alone: the callers up the recursion go on, with
    // the failure already recorded against the test.
    ASSERT_EQ(::lstat(child.c_str(), &status), 0);
    if (S_ISLNK(status.st_mode)) {
      // The link's text goes in as it stands, neither resolved nor checked. A row whose source has
      // an absolute link, such as the icon that links to a FIFO, relies on that to get the link
      // into the archive.
      tar.symlink(childName, fs::read_symlink(child).string());
    } else if (S_ISDIR(status.st_mode)) {
      addTree(tar, child, childName);
    } else if (S_ISREG(status.st_mode)) {
      // The mask keeps the nine permission bits and drops setuid, setgid and sticky. Anything that
      // is neither a link, a folder nor a regular file matches none of the three branches and is
      // left out of the tar without a message.
      tar.file(childName, readFile(child), status.st_mode & 0777);
    }
  }
}

// Entries a packer could add after the tree, in names it did not list.
using ExtraEntries = std::function<void(testing::TarBuilder&)>;

// Builds the whole uncompressed tar in memory. The entries start at the app's own folder name,
// such as Example.app/, not at the path where the source lies.
std::string plainTar(const fs::path& app, const ExtraEntries& extra = {}) {
  testing::TarBuilder tar;
  addTree(tar, app, app.filename().string());
  // The extra entries go in before end() closes the archive. Coming after the tree, they meet
  // folders and files that already have their entries.
  if (extra) extra(tar);
  return tar.end().bytes();
}

// The bundle a packer without these checks makes of app, at bundle (whose
// launcher is kept), with extra entries at the archive's end.
void shipWithoutChecks(const fs::path& app, const fs::path& bundle, bool checksums = true,
                       const ExtraEntries& extra = {}) {
  // Whatever an earlier pack left in Resources is removed, so that exactly one payload lies there
  // afterwards. Contents/MacOS is not touched, which is how the bundle keeps the launcher it had.
  fs::remove_all(bundle / "Contents/Resources");
  fs::create_directories(bundle / "Contents/Resources");
  // The payload takes its name from the source, not from the bundle: Backup.app gives
  // Backup.tar.zst even when the bundle around it has another name.
  std::string stem = app.stem().string();
  writeFile(bundle / "Contents/Resources" / (stem + ".tar.zst"),
            testing::zstdCompress(plainTar(app, extra), {.checksum = checksums}));
  fs::path plistPath = bundle / "Contents/Info.plist";
  // The old Info.plist has to go first, because both ways of making the new one fail on a name
  // that exists: mkfifo returns an error, and copy_file without an overwrite option throws.
  fs::remove(plistPath);
  // A FIFO is made anew instead of copied: copy_file takes regular files and throws on anything
  // else. The bundle thus meets the launcher with the same kind of Info.plist as the source has.
  if (fs::is_fifo(app / "Contents/Info.plist")) {
    ASSERT_EQ(::mkfifo(plistPath.c_str(), 0644), 0);
  } else {
    fs::copy_file(app / "Contents/Info.plist", plistPath);
  }
}

// The part of bundle moved beside it, with a symbolic link to it in its place.
void linkAway(const fs::path& bundle, const std::string& part) {
  // The new name lies in the bundle's parent folder, so the rename stays within the sandbox. For
  // Contents/MacOS it is moved-MacOS beside the bundle. The path also becomes the link's text, so
  // bundle must be absolute: a relative target would be looked up from the link's own folder.
  fs::path moved = bundle.parent_path() / ("moved-" + fs::path(part).filename().string());
  fs::rename(bundle / part, moved);
  fs::create_symlink(moved, bundle / part);
}

// app's Info.plist naming executable as CFBundleExecutable.
bool nameExecutable(const fs::path& app, const std::string& executable) {
  // Replaces the whole plist and keeps the usual identifier and name, so that the executable is
  // the one thing that differs. The constant true lets a row return this call directly as the
  // result of its spoil step.
  writeFile(app / "Contents/Info.plist", plist("com.example.app", "Example", executable));
  return true;
}

// False means that the volume or the system did not take the attribute. Rows hand this result on
// from spoil, and the test loop then skips them instead of failing, provided the probe was refused
// too.
bool setAttribute(const fs::path& path, const char* name) {
  return testing::setExtendedAttribute(path.string(), name, "x") == 0;
}

bool hasAttribute(const fs::path& path, const char* name) { return testing::hasExtendedAttribute(path.string(), name); }

// The problems a run printed, without the one every bundle with this
// machine's launcher gets and the one every unsigned app gets.
std::vector<std::string> problems(const LauncherRun& run) {
  // A line counts as a problem if it holds one of the three markers anywhere, so a path printed
  // before the marker does no harm. The two exclusions run first; without them no row could expect
  // a Pass from a verb that prints either line.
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

// Compares one run of pack or verify with its row. The problem lines are joined into one text, so
// the marker and the expected phrase may stand in different lines, and further problems beside the
// expected one do not fail a Warn or a Refuse.
void expectVerdict(const LauncherRun& run, const Expected& expected, const char* verb) {
  SCOPED_TRACE(verb);
  std::vector<std::string> said = problems(run);
  std::string all;
  for (const std::string& line : said) all += line + "\n";
  switch (expected.verdict) {
    case Verdict::Pass:
      EXPECT_EQ(run.exitStatus, 0) << all;
      // Stricter than the other two verdicts: not one problem line may be left. This is what
      // catches a verb that starts to warn about an ordinary app.
      EXPECT_EQ(said, std::vector<std::string>{});
      return;
    case Verdict::Warn:
      EXPECT_EQ(run.exitStatus, 0) << all;
      EXPECT_NE(all.find("warning: "), std::string::npos) << all;
      break;
    case Verdict::Refuse:
      EXPECT_EQ(run.exitStatus, 1) << all;
      // The verbs mark a failure differently: pack prints "refused: " and verify prints "error: ".
      // The verb is passed as text, hence the std::string, without which the comparison would be
      // one of pointers.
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
  // The slash falls at every index that leaves 200 when divided by 201, thus at 200, 401, 602 and
  // so on, with 200 letters between. For 919 bytes there are four slashes and a last folder of 115
  // bytes. Each folder name stays below 255 bytes, so such an identifier tests the length of the
  // path and not that of a name.
  std::string identifier;
  while (identifier.size() < length) identifier += identifier.size() % 201 == 200 ? '/' : 'i';
  return identifier;
}

// Bytes a first start's longest path adds to the home for the identity
// (identifier, "Example") and the payload Example.tar.zst:
// "/Library/Application Support/" <identifier> "/Example/self-extraction/Example.tar".
constexpr size_t belowHome(size_t identifierBytes) { return 29 + identifierBytes + 1 + 7 + 17 + 11; }
// The longest identifier that still fits: belowHome(0) is 29 + 0 + 1 + 7 + 17 + 11 = 65, so this
// is 1023 - 39 - 65 = 919 bytes. One byte more makes the path 1024 bytes long. If the launcher's
// workspace layout changes, the sum in belowHome has to change with it.
constexpr size_t kIdentifierAtTheLimit = 1023 - kRequiredHomeBytes - belowHome(0);

// Each row says what the verbs must find in a key phrase: the whole
// sentences are their own tests' (mac_metadata, minimum_system,
// case_collisions, workspace_limits), except where this table is the only
// one that meets them.
struct Row {
  // Names the row in the failure trace and in the list of skipped rows. The rows use designated
  // initializers, which C++ wants in the order of declaration, so a new field has to stand at the
  // same place here and in the rows that set it.
  const char* what;
  std::function<bool(const fs::path& app)> spoil;  // false: the volume refused an extended attribute
  Expected pack;
  // Judged on the bundle after spoilBundle has changed it, whereas pack is judged on the source
  // before that. A row can therefore expect Pass from pack and Refuse from verify.
  Expected verify;
  // The launcher's last line on this machine, "" for a start that reached
  // the relaunch; nullopt where it cannot start here.
  std::optional<std::string> launcherEnds;
  // Added to the arguments of the row's own pack and again to those of the --strict comparison
  // pack, but not to those of verify or list.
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

TEST_F(PackTool, PackAndVerifyAgreeWithTheLauncher) {
  const auto nothing = [](const fs::path&) { return true; };
  // A launcher that a Mac starts, as far as its headers tell: arm64,
  // signed, for macOS 11.0 and later.
  const std::string macLauncher = (work / "mac-launcher").string();
  writeMode(macLauncher, testing::thinMachO({}), 0755);
  const Row rows[] = {
      {"an ordinary app", nothing, {Verdict::Pass, ""}, {Verdict::Pass, ""}, ""},
      // Item: hard links, extended attributes, names differing in case.
      {"hard links",
       [](const fs::path& app) {
         fs::create_hard_link(app / "Contents/Frameworks/Lib.framework/Versions/A/Lib", app / "Contents/Lib-copy");
         return true;
       },
       {Verdict::Warn, "Example.app/Contents/Frameworks/Lib.framework/Versions/A/Lib and " +
                           (work / "Example.app/Contents/Lib-copy").string() +
                           ": hard links to one file of 7 bytes; the archive holds each as a copy of its own, so a "
                           "first start makes 2 separate files"},
       {Verdict::Pass, ""},
       "",
       {},
       "Example.app",
       {},
       "",
       [](const fs::path& installed) {
         EXPECT_EQ(fs::hard_link_count(installed / "Contents/Lib-copy"), 1u);
         EXPECT_EQ(readFile(installed / "Contents/Lib-copy"), "library");
       }},
      {"extended attributes on a resource",
       [](const fs::path& app) {
         writeFile(app / "Contents/Resources/data", "data");
         return setAttribute(app / "Contents/Resources/data", "com.example.tag");
       },
       {Verdict::Warn, "extended attribute com.example.tag on 1 entry (" +
                           (work / "Example.app/Contents/Resources/data").string() +
                           "), which the archive does not carry: a first start makes it without it"},
       {Verdict::Pass, ""},
       "",
       {},
       "Example.app",
       {},
       "",
       [](const fs::path& installed) {
         EXPECT_EQ(readFile(installed / "Contents/Resources/data"), "data");
         EXPECT_FALSE(hasAttribute(installed / "Contents/Resources/data", "com.example.tag"));
       }},
      // What macOS puts on every download and every file it indexes says
      // nothing about the app.
      {"the system's own extended attributes",
       [](const fs::path& app) {
         bool set = true;
         for (const char* name : {"com.apple.quarantine", "com.apple.provenance", "com.apple.macl",
                                  "com.apple.lastuseddate#PS", "com.apple.metadata:kMDItemWhereFroms"}) {
           set = set && setAttribute(app / "Contents/Info.plist", name) && setAttribute(app / "Contents", name);
         }
         return set;
       },
       {Verdict::Pass, ""},
       {Verdict::Pass, ""},
       ""},
      {"Finder information on a file",
       [](const fs::path& app) {
         writeFile(app / "Contents/Resources/document", "doc");
         return setAttribute(app / "Contents/Resources/document", "com.apple.FinderInfo");
       },
       {Verdict::Warn,
        "extended attribute com.apple.FinderInfo on 1 entry (" +
            (work / "Example.app/Contents/Resources/document").string() +
            "), which the archive does not carry: a first start makes it without it; it holds Finder information: "
            "type, creator and flags, part of what the app is, so the installed app will not be the one that was "
            "signed"},
       {Verdict::Pass, ""},
       "",
       {},
       "Example.app",
       {},
       "",
       {},
       /*payloadShowsIt=*/false},
      {"the same Finder information with --strict",
       [](const fs::path& app) {
         writeFile(app / "Contents/Resources/document", "doc");
         return setAttribute(app / "Contents/Resources/document", "com.apple.FinderInfo");
       },
       {Verdict::Refuse, "extended attribute com.apple.FinderInfo on 1 entry"},
       {Verdict::Pass, ""},
       "",
       {"--strict"},
       "Example.app",
       {},
       "",
       {},
       /*payloadShowsIt=*/false},
      // Its signature is in extended attributes on a Mac, which this machine
      // does not see and no payload carries: a warning whatever it shows.
      {"a script in Contents/MacOS",
       [](const fs::path& app) {
         writeMode(app / "Contents/MacOS/helper", "#!/bin/sh\n", 0755);
         return true;
       },
       {Verdict::Warn,
        "Example.app/Contents/MacOS/helper: a file that is not Mach-O (script) in Contents/MacOS: macOS keeps the "
        "code signature of such a file in its extended attributes, which no payload carries (this machine may not "
        "even show them), so the installed app's signature will break; keep scripts in Contents/Resources"},
       {Verdict::Warn,
        "entry Example.app/Contents/MacOS/helper: a file that is not Mach-O (script) in Contents/MacOS: macOS keeps "
        "the code signature of such a file in its extended attributes"},
       ""},
      {"a script with code-signature attributes in Contents/MacOS, with --strict",
       [](const fs::path& app) {
         writeMode(app / "Contents/MacOS/helper", "#!/bin/sh\n", 0755);
         return setAttribute(app / "Contents/MacOS/helper", "com.apple.cs.CodeSignature");
       },
       {Verdict::Refuse, "Example.app/Contents/MacOS/helper: a file that is not Mach-O (script) in Contents/MacOS"},
       {Verdict::Warn, "entry Example.app/Contents/MacOS/helper: a file that is not Mach-O (script)"},
       "",
       {"--strict"},
       "Example.app",
       {},
       "",
       [](const fs::path& installed) {
         EXPECT_FALSE(hasAttribute(installed / "Contents/MacOS/helper", "com.apple.cs.CodeSignature"));
       }},
      {"a Mach-O program with extended attributes in Contents/MacOS",
       [](const fs::path& app) {
         writeMode(app / "Contents/MacOS/tool",
                   std::string("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8) + std::string(24, '\0'), 0755);
         return setAttribute(app / "Contents/MacOS/tool", "com.example.tag");
       },
       {Verdict::Warn,
        "extended attribute com.example.tag on 1 entry (" + (work / "Example.app/Contents/MacOS/tool").string() + ")"},
       {Verdict::Pass, ""},
       ""},
      // Judged as the launcher makes the name, whatever its spelling.
      {"a script in Contents/MacOS spelt with // in the archive",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Warn, "entry Example.app/Contents//MacOS/helper: a file that is not Mach-O (script) in Contents/MacOS"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path& app) {
         testing::TarBuilder tar;
         addTree(tar, app, "Example.app");
         tar.file("Example.app/Contents//MacOS/helper", "#!/bin/sh\n", 0755).end();
         writeFile(bundle / "Contents/Resources/Example.tar.zst", testing::zstdCompress(tar.bytes()));
       }},
      // The attributes of Resources/data, split off by a copy through a
      // volume without them; on a Mac a file of its own, outside the seal.
      {"an AppleDouble file",
       [](const fs::path& app) {
         writeFile(app / "Contents/Resources/data", "data");
         writeFile(app / "Contents/Resources/._data", "\x00\x05\x16\x07attributes");
         return true;
       },
       {Verdict::Refuse,
        "Example.app/Contents/Resources/._data: AppleDouble file (\"._\" metadata: the extended attributes of the "
        "file beside it, split off by a copy through a file system that keeps none); installed as a file of its "
        "own, it breaks the app's signature. Remove such files (find SOURCE.app -name '._*' -delete), and archive "
        "on the Mac with COPYFILE_DISABLE=1 so that none are made"},
       {Verdict::Warn, "entry Example.app/Contents/Resources/._data: AppleDouble file"},
       ""},
      // Item: what the launcher needs of the system. Not started here: the
      // launcher is a Mac's.
      {"a minimum system below the launcher's",
       [](const fs::path& app) {
         std::string text = plist("com.example.app", "Example", "Example");
         text.insert(text.find("</dict>"), "\t<key>LSMinimumSystemVersion</key>\n\t<string>10.13</string>\n");
         writeFile(app / "Contents/Info.plist", text);
         return true;
       },
       {Verdict::Warn,
        "Example.app/Contents/Info.plist: LSMinimumSystemVersion 10.13 is below macOS 11.0, the oldest system the "
        "launcher starts on"},
       {Verdict::Warn, "Example.app/Contents/Info.plist: LSMinimumSystemVersion 10.13 is below macOS 11.0"},
       std::nullopt,
       {"--launcher", macLauncher}},
      // This volume keeps both names, so the launcher makes both here; on the
      // default macOS volume the second is made over the first.
      {"names differing only in case",
       [](const fs::path& app) {
         writeFile(app / "Contents/Resources/Read", "upper");
         writeFile(app / "Contents/Resources/read", "lower");
         return true;
       },
       {Verdict::Refuse,
        "Example.app/Contents/Resources: Read and read differ only in case; on the default macOS "
        "volume, which ignores case, a first start makes one over the other and a file is lost"},
       {Verdict::Refuse,
        "entries Example.app/Contents/Resources/Read and Example.app/Contents/Resources/read differ "
        "only in case"},
       ""},
      // Item: what the launcher refuses.
      {"a bundle named Backup.app",
       nothing,
       {Verdict::Refuse,
        "Backup.app: an app named Backup.app cannot be shipped: the launcher keeps the bundle it "
        "replaces under the name backup.app in the same folder, in any case, and would stop with "
        "PathAlreadyExists"},
       {Verdict::Refuse,
        "the archive's bundle is named Backup.app, the name the launcher gives the bundle it replaces "
        "(macOS ignores case); the launcher would stop with PathAlreadyExists"},
       "error: PathAlreadyExists",
       {},
       "Backup.app"},
      {"an identifier with a folder name of 312 bytes",
       [](const fs::path& app) {
         writeFile(app / "Contents/Info.plist", plist("com.example." + std::string(300, 'z'), "Example", "Example"));
         return true;
       },
       {Verdict::Refuse,
        "makes a folder name of 312 bytes in the workspace path, and a volume keeps names of at most "
        "255: a first start would stop with NameTooLong"},
       {Verdict::Refuse, "makes a folder name of 312 bytes"},
       "error: NameTooLong"},
      {"a longest path of 1024 bytes under the home",
       [](const fs::path& app) {
         writeFile(app / "Contents/Info.plist", plist(longIdentifier(kIdentifierAtTheLimit + 1), "Example", "Example"));
         return true;
       },
       {Verdict::Refuse, "under a home of /Users/ and 32 bytes it is 1024 bytes, over the launcher's limit of 1023"},
       {Verdict::Refuse, "under a home of /Users/ and 32 bytes it is 1024 bytes"},
       "error: NameTooLong"},
      {"a longest path of 1023 bytes under the home",
       [](const fs::path& app) {
         writeFile(app / "Contents/Info.plist", plist(longIdentifier(kIdentifierAtTheLimit), "Example", "Example"));
         return true;
       },
       {Verdict::Warn, "fits the launcher's limit of 1023 bytes only under a home of at most 39 bytes"},
       {Verdict::Warn, "only under a home of at most 39 bytes"},
       ""},
      // The launcher opens it without waiting: with no writer it reads as
      // empty, so no identifier is found.
      {"an Info.plist that is a FIFO",
       [](const fs::path& app) {
         fs::remove(app / "Contents/Info.plist");
         return ::mkfifo((app / "Contents/Info.plist").c_str(), 0644) == 0;
       },
       {Verdict::Refuse, "Example.app/Contents/Info.plist: is a FIFO, not a file"},
       {Verdict::Refuse, "Contents/Info.plist: is a FIFO, not a file"},
       "error: UnexpectedNull"},
      {"an icon that links to a FIFO",
       [this](const fs::path& app) {
         std::string text = plist("com.example.app", "Example", "Example");
         text.insert(text.find("</dict>"), "\t<key>CFBundleIconFile</key>\n\t<string>Icon</string>\n");
         writeFile(app / "Contents/Info.plist", text);
         fs::create_directories(app / "Contents/Resources");
         fs::create_symlink(work / "icon-fifo", app / "Contents/Resources/Icon.icns");
         return fs::exists(work / "icon-fifo") || ::mkfifo((work / "icon-fifo").c_str(), 0644) == 0;
       },
       {Verdict::Warn,
        "CFBundleIconFile names Contents/Resources/Icon.icns, which is a FIFO, not a file; the bundle "
        "gets no icon"},
       {Verdict::Warn, "entry Example.app/Contents/Resources/Icon.icns: symbolic link to " +
                           (work / "icon-fifo").string() + " is absolute; it will point outside the installed app"},
       ""},
      {"a payload that is a FIFO",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse,
        "Contents/Resources/Example.tar.zst: the payload is a FIFO, not a file; the launcher would "
        "read no archive from it and stop with FileNotFound"},
       "error: FileNotFound",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) {
         fs::remove(bundle / "Contents/Resources/Example.tar.zst");
         ASSERT_EQ(::mkfifo((bundle / "Contents/Resources/Example.tar.zst").c_str(), 0644), 0);
       },
       "Contents/Resources/Example.tar.zst: is a FIFO, not a file"},
      {"a payload without content checksums",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Warn,
        "Contents/Resources/Example.tar.zst: its frames carry no content checksum, so damage to the "
        "payload cannot be detected"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path& app) { shipWithoutChecks(app, bundle, /*checksums=*/false); }},
      {"an archive with a hard link entry",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse, "error: TarUnsupportedFileType"},
       "error: TarUnsupportedFileType",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) {
         testing::TarBuilder tar;
         tar.directory("Example.app/").raw(testing::tarHeader({.name = "Example.app/h", .typeFlag = '1'})).end();
         writeFile(bundle / "Contents/Resources/Example.tar.zst", testing::zstdCompress(tar.bytes()));
       }},
      // Item: bundle parts that are symbolic links. The launcher takes its
      // bundle from the canonical path of its executable, so with the
      // executable linked into another bundle it unpacks, swaps and opens
      // that one.
      {"an executable linked into another bundle",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse, "Contents/MacOS/Example is a symbolic link"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) {
         fs::path other = bundle.parent_path() / "Other.app";
         fs::copy(bundle, other, fs::copy_options::recursive);
         fs::remove(bundle / "Contents/MacOS/Example");
         fs::create_symlink(other / "Contents/MacOS/Example", bundle / "Contents/MacOS/Example");
       },
       "",
       [](const fs::path& installed) {
         EXPECT_TRUE(fs::exists(installed.parent_path() / "Other.app/Contents/Frameworks"));
         EXPECT_TRUE(fs::is_symlink(installed / "Contents/MacOS/Example"));
       }},
      {"a bundle whose Contents is a link",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse, "Applications/Example.app/Contents is a symbolic link"},
       "error: FileNotFound",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents"); }},
      {"a bundle whose Contents/MacOS is a link",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse, "Applications/Example.app/Contents/MacOS is a symbolic link"},
       "error: FileNotFound",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents/MacOS"); }},
      {"a bundle whose Info.plist is a link",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse, "Applications/Example.app/Contents/Info.plist is a symbolic link"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents/Info.plist"); }},
      {"a bundle whose Contents/Resources is a link",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse, "Applications/Example.app/Contents/Resources is a symbolic link"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents/Resources"); }},
      {"a bundle whose payload is a link",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse, "Applications/Example.app/Contents/Resources/Example.tar.zst is a symbolic link"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) { linkAway(bundle, "Contents/Resources/Example.tar.zst"); }},
      {"a source whose Contents/MacOS is a link",
       [this](const fs::path& app) {
         fs::remove_all(work / "outside-MacOS");
         fs::rename(app / "Contents/MacOS", work / "outside-MacOS");
         fs::create_directory_symlink(work / "outside-MacOS", app / "Contents/MacOS");
         return true;
       },
       {Verdict::Refuse, "Example.app/Contents/MacOS is a symbolic link"},
       {Verdict::Refuse,
        "the archive's Example.app: Contents/MacOS/Example (CFBundleExecutable) is not in a real folder "
        "Contents/MacOS"},
       ""},
      // Item: names as the launcher makes them, "." and empty components
      // dropped, before any check.
      {"names differing only in case, one spelt with ./",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Refuse,
        "entries Example.app/Contents/Resources/Read and Example.app/Contents/Resources/read differ only in case"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path& app) {
         shipWithoutChecks(app, bundle, true, [](testing::TarBuilder& tar) {
           tar.directory("Example.app/Contents/Resources/")
               .file("Example.app/Contents/Resources/Read", "upper")
               .file("Example.app/Contents/./Resources/./read", "lower");
         });
       }},
      {"a link spelt with ./ that climbs out of the app",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Warn, "entry Example.app/Contents/././x: symbolic link to ../../../secret leaves the bundle"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path& app) {
         shipWithoutChecks(app, bundle, true, [](testing::TarBuilder& tar) {
           tar.symlink("Example.app/Contents/././x", "../../../secret");
         });
       }},
      {"a link spelt with // that climbs out of the app",
       nothing,
       {Verdict::Pass, ""},
       {Verdict::Warn, "entry Example.app/Contents//x: symbolic link to ../../secret leaves the bundle"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path& app) {
         shipWithoutChecks(app, bundle, true,
                           [](testing::TarBuilder& tar) { tar.symlink("Example.app/Contents//x", "../../secret"); });
       }},
      // Item: names that APFS and HFS+ take for one. This volume keeps both.
      {"one name composed and decomposed",
       [](const fs::path& app) {
         writeFile(app / "Contents/Resources/caf\xc3\xa9", "composed");
         writeFile(app / "Contents/Resources/cafe\xcc\x81", "decomposed");
         return true;
       },
       {Verdict::Refuse,
        "Example.app/Contents/Resources: cafe\\xcc\\x81 and caf\\xc3\\xa9 are one name in two Unicode forms"},
       {Verdict::Refuse,
        "entries Example.app/Contents/Resources/cafe\\xcc\\x81 and Example.app/Contents/Resources/caf\\xc3\\xa9 are "
        "one name in two Unicode forms"},
       ""},
      {"names differing in the case of a letter beyond ASCII",
       [](const fs::path& app) {
         writeFile(app / "Contents/Resources/\xc3\x89t\xc3\xa9", "upper");
         writeFile(app / "Contents/Resources/\xc3\xa9t\xc3\xa9", "lower");
         return true;
       },
       {Verdict::Refuse, "Example.app/Contents/Resources: \xc3\x89t\xc3\xa9 and \xc3\xa9t\xc3\xa9 differ only in case"},
       {Verdict::Refuse,
        "entries Example.app/Contents/Resources/\xc3\x89t\xc3\xa9 and Example.app/Contents/Resources/\xc3\xa9t\xc3\xa9 "
        "differ only in case"},
       ""},
      // Item: the installed app's own program.
      {"an app whose CFBundleExecutable leaves Contents/MacOS",
       [](const fs::path& app) { return nameExecutable(app, "../../../../../usr/bin/dash"); },
       {Verdict::Refuse, "CFBundleExecutable \"../../../../../usr/bin/dash\" is not a file name for Contents/MacOS"},
       {Verdict::Refuse,
        "the archive's Example.app: CFBundleExecutable \"../../../../../usr/bin/dash\" is not a plain file name"},
       "",
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path&) {
         writeFile(bundle / "Contents/Info.plist", plist("com.example.app", "Example", "Example"));
       }},
      {"an app whose executable is a script",
       [](const fs::path& app) {
         writeMode(app / "Contents/MacOS/Example", "#!/bin/sh\necho hi\n", 0755);
         return true;
       },
       {Verdict::Refuse, "Contents/MacOS/Example (CFBundleExecutable) is not a Mach-O program (script)"},
       {Verdict::Refuse,
        "the archive's Example.app: Contents/MacOS/Example (CFBundleExecutable) is not a Mach-O program (script)"},
       ""},
      // Item: one payload. Which of two the launcher takes is the volume's
      // listing order, so its start is not judged here.
      {"an icon named like a payload",
       [](const fs::path& app) {
         std::string text = plist("com.example.app", "Example", "Example");
         text.insert(text.find("</dict>"), "\t<key>CFBundleIconFile</key>\n\t<string>Icon.zst</string>\n");
         writeFile(app / "Contents/Info.plist", text);
         writeFile(app / "Contents/Resources/Icon.zst", "icon");
         return true;
       },
       {Verdict::Refuse, "CFBundleIconFile \"Icon.zst\" would be a second .zst in Contents/Resources"},
       {Verdict::Refuse, "Contents/Resources holds 2 payloads"},
       std::nullopt,
       {},
       "Example.app",
       [](const fs::path& bundle, const fs::path& app) {
         fs::copy_file(app / "Contents/Resources/Icon.zst", bundle / "Contents/Resources/Icon.zst");
       }},
  };

  // The user attributes a test can set; some volumes keep none.
  writeFile(work / "probe", "x");
  const bool attributesKept = setAttribute(work / "probe", "user.probe");
  std::vector<std::string> skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BundleSandbox bundleSandbox;
    bundleSandbox.writeStandardInfoPlist();
    const fs::path app = work / row.sourceName;
    fs::remove_all(app);
    makeApp(app);
    if (!row.spoil(app)) {
      ASSERT_FALSE(attributesKept) << "a row could not set up its source";
      skipped.push_back(row.what);
      continue;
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
      EXPECT_EQ(verifiedStrictly.exitStatus != 0, packRefuses)
          << "pack --strict says:\n"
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
    if (!row.launcherEnds) continue;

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
  if (!skipped.empty()) {
    std::string names;
    for (const std::string& what : skipped) names += "\n  " + what;
    GTEST_SKIP() << "the temporary folder's volume refuses extended attributes; rows not run:" << names;
  }
}

}  // namespace
}  // namespace harrowmint
