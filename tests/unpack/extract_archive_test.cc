#include "unpack/extract_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/error_name.h"
#include "support/captured_stderr.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TarBuilder;
using testing::TarHeaderFields;
using testing::tarHeader;
using testing::tarOctal;
using testing::tarPadded;
using testing::TempDir;
using testing::writeFile;

class FileCreationMask {
 public:
  explicit FileCreationMask(mode_t mask) : saved_(::umask(mask)) {}
  ~FileCreationMask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// A workspace with a sibling folder beside it that nothing may ever reach.
class Sandbox {
 public:
  Sandbox() {
    fs::create_directory(workspace());
    fs::create_directory(outside());
  }
  fs::path workspace() const { return root_ / "ws"; }
  fs::path outside() const { return root_ / "outside"; }
  fs::path tarPath() const { return workspace() / "Example.tar"; }

  struct Outcome {
    Status status;
    std::string log;
  };
  Outcome extract(const std::string& archive) {
    writeFile(tarPath(), archive);
    testing::CapturedStandardError captured;
    Status status = extractArchive(workspace().string(), tarPath().string());
    return {status, captured.text()};
  }

  // Everything below dir as sorted "path/" (directory), "path" (file) or
  // "path -> target" (link) lines, the tar file left out.
  std::vector<std::string> listing(const fs::path& dir) const {
    std::vector<std::string> lines;
    collect(dir, dir, lines);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  std::vector<std::string> made() const { return listing(workspace()); }

  // Nothing beside the workspace and the watched folder, and that one empty.
  void expectNothingOutside(const std::string& what) const {
    std::vector<std::string> besideWorkspace;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_.path())) {
      besideWorkspace.push_back(entry.path().filename().string());
    }
    std::sort(besideWorkspace.begin(), besideWorkspace.end());
    EXPECT_EQ(besideWorkspace, std::vector<std::string>({"outside", "ws"})) << what;
    EXPECT_EQ(listing(outside()), std::vector<std::string>()) << what;
  }

 private:
  // Never follows a link, not even to look at what it points to.
  void collect(const fs::path& dir, const fs::path& base, std::vector<std::string>& lines) const {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (entry.path() == tarPath()) continue;
      std::string relative = entry.path().lexically_relative(base).string();
      fs::file_status status = entry.symlink_status();
      if (fs::is_symlink(status)) {
        lines.push_back(relative + " -> " + fs::read_symlink(entry.path()).string());
      } else if (fs::is_directory(status)) {
        lines.push_back(relative + "/");
        collect(entry.path(), base, lines);
      } else {
        lines.push_back(relative);
      }
    }
  }

  TempDir root_;
};

mode_t permissionBits(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return static_cast<mode_t>(-1);
  return status.st_mode & 07777;
}

std::string errorText(const Status& status) {
  return status.ok() ? "success" : std::string(errorNameText(status.error()));
}

// "timing" when log is exactly the line "Time taken to untar: {} ns\n".
std::string timingOnly(const std::string& log) {
  const std::string head = "Time taken to untar: ";
  const std::string tail = " ns\n";
  if (log.size() <= head.size() + tail.size() || log.compare(0, head.size(), head) != 0 ||
      log.compare(log.size() - tail.size(), tail.size(), tail) != 0) {
    return log;
  }
  std::string number = log.substr(head.size(), log.size() - head.size() - tail.size());
  if (number[0] == '-') number.erase(0, 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return log;
  return "timing";
}

TEST(ExtractArchive, ParentsAreMadeForAFileWithoutDirectoryEntries) {
  FileCreationMask mask(027);
  Sandbox box;
  auto outcome = box.extract(TarBuilder().file("Example.app/Contents/MacOS/Example", "binary", 0755).end().bytes());
  ASSERT_TRUE(outcome.status.ok()) << errorText(outcome.status);
  EXPECT_EQ(timingOnly(outcome.log), "timing");
  EXPECT_EQ(box.made(), std::vector<std::string>({"Example.app/", "Example.app/Contents/",
                                                  "Example.app/Contents/MacOS/",
                                                  "Example.app/Contents/MacOS/Example"}));
  for (const char* dir : {"Example.app", "Example.app/Contents", "Example.app/Contents/MacOS"}) {
    EXPECT_EQ(permissionBits(box.workspace() / dir), 0750u) << dir;
  }
  EXPECT_EQ(permissionBits(box.workspace() / "Example.app/Contents/MacOS/Example"), 0750u);
  EXPECT_EQ(readFile(box.workspace() / "Example.app/Contents/MacOS/Example"), "binary");
}

TEST(ExtractArchive, FilesModesAndDuplicates) {
  FileCreationMask mask(022);
  Sandbox box;
  TarHeaderFields noMode;
  noMode.name = "nomode";
  noMode.mode = "";
  noMode.size = tarOctal(4, 11);
  TarHeaderFields modeText;
  modeText.name = "tool";
  modeText.mode = "755";
  modeText.size = tarOctal(2, 11);
  std::string big(10000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  auto outcome = box.extract(TarBuilder()
                                 .raw(tarHeader(modeText) + tarPadded("#!"))
                                 .raw(tarHeader(noMode) + tarPadded("data"))
                                 .file("empty", "")
                                 .file("twice", "first", 0644)
                                 .file("twice", "second entry", 0755)
                                 .file("big", big, 0600)
                                 .directory("d")
                                 .directory("d")
                                 .end()
                                 .bytes());
  ASSERT_TRUE(outcome.status.ok()) << errorText(outcome.status);
  EXPECT_EQ(box.made(), std::vector<std::string>({"big", "d/", "empty", "nomode", "tool", "twice"}));
  EXPECT_EQ(permissionBits(box.workspace() / "tool"), 0755u);
  EXPECT_EQ(readFile(box.workspace() / "tool"), "#!");
  EXPECT_EQ(permissionBits(box.workspace() / "nomode"), 0u);
  EXPECT_EQ(fs::file_size(box.workspace() / "nomode"), 4u);
  EXPECT_EQ(fs::file_size(box.workspace() / "empty"), 0u);
  EXPECT_EQ(readFile(box.workspace() / "twice"), "second entry");
  EXPECT_EQ(permissionBits(box.workspace() / "twice"), 0644u);  // the bits it was created with
  EXPECT_EQ(readFile(box.workspace() / "big"), big);
  EXPECT_EQ(permissionBits(box.workspace() / "d"), 0755u);
}

TEST(ExtractArchive, SymbolicLinks) {
  const std::string target1023(1023, 't');
  const std::string target1024(1024, 't');
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> made;
    std::string log;  // "timing" for the timing line alone
  };
  const Case cases[] = {
      {"link made with its parents", TarBuilder().symlink("Lib.framework/Versions/Current", "A").end().bytes(),
       {"Lib.framework/", "Lib.framework/Versions/", "Lib.framework/Versions/Current -> A"}, "timing"},
      {"link replaces a file", TarBuilder().file("l", "was a file").symlink("l", "target").end().bytes(),
       {"l -> target"}, "timing"},
      {"link replaces a link", TarBuilder().symlink("l", "one").symlink("l", "two").end().bytes(), {"l -> two"},
       "timing"},
      {"link over a directory fails and extraction goes on",
       TarBuilder().directory("d").symlink("d", "t").file("after", "x").end().bytes(), {"after", "d/"},
       "Warning: Could not create symlink d -> t: error.PathAlreadyExists\n"},
      {"target of 1023 bytes", TarBuilder().symlink("long", target1023).end().bytes(), {"long -> " + target1023},
       "timing"},
      {"target of 1024 bytes", TarBuilder().symlink("long", target1024).end().bytes(), {},
       "Warning: Could not create symlink long -> " + target1024 + ": error.NameTooLong\n"},
      {"target cut to 1024 bytes", TarBuilder().symlink("long", target1024 + "more").end().bytes(), {},
       "Warning: Could not create symlink long -> " + target1024 + ": error.NameTooLong\n"},
      {"size 0 makes nothing", TarBuilder().symlink("a/b", "").end().bytes(), {}, "timing"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    auto outcome = box.extract(c.archive);
    EXPECT_TRUE(outcome.status.ok()) << c.what << ": " << errorText(outcome.status);
    EXPECT_EQ(box.made(), c.made) << c.what;
    if (c.log == "timing") {
      EXPECT_EQ(timingOnly(outcome.log), "timing") << c.what;
    } else {
      ASSERT_GT(outcome.log.size(), c.log.size()) << c.what;
      EXPECT_EQ(outcome.log.substr(0, c.log.size()), c.log) << c.what;
      EXPECT_EQ(timingOnly(outcome.log.substr(c.log.size())), "timing") << c.what;
    }
  }
}

TEST(ExtractArchive, NamesThatLeaveTheWorkspaceAreRefused) {
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> made;  // what the entries before the refused one made
  };
  auto casesFor = [](const Sandbox& box) {
    const std::string outside = box.outside().string();
    TarHeaderFields prefixed;
    prefixed.prefix = "..";
    prefixed.name = "x";
    prefixed.size = tarOctal(1, 11);
    return std::vector<Case>{
        {"absolute name", TarBuilder().file(outside + "/abs", "x").end().bytes(), {}},
        {"absolute directory", TarBuilder().directory(outside + "/dir").end().bytes(), {}},
        {"leading ..", TarBuilder().file("../x", "x").end().bytes(), {}},
        {".. further in, nothing made for it", TarBuilder().file("a/../../x", "x").end().bytes(), {}},
        {".. in a directory", TarBuilder().directory("d/..").end().bytes(), {}},
        {".. in a link name", TarBuilder().symlink("../l", "t").end().bytes(), {}},
        {"prefix field makes ../x", TarBuilder().raw(tarHeader(prefixed) + tarPadded("x")).end().bytes(), {}},
        {"file below a link", TarBuilder().symlink("out", outside).file("out/x", "x").end().bytes(),
         {"out -> " + outside}},
        {"file deeper below a link", TarBuilder().symlink("out", outside).file("out/new/x", "x").end().bytes(),
         {"out -> " + outside}},
        {"directory below a link", TarBuilder().symlink("out", outside).directory("out/y").end().bytes(),
         {"out -> " + outside}},
        {"directory entry on a link", TarBuilder().symlink("out", outside).directory("out").end().bytes(),
         {"out -> " + outside}},
        {"directory entry on a link with trailing /.",
         TarBuilder().symlink("out", outside).directory("out/.").end().bytes(), {"out -> " + outside}},
        {"file on a dangling link", TarBuilder().symlink("f", outside + "/f.txt").file("f", "x").end().bytes(),
         {"f -> " + outside + "/f.txt"}},
        {"file on a link with a trailing /",
         TarBuilder().symlink("out", outside).file("out/", "x").end().bytes(), {"out -> " + outside}},
        {"link below a link", TarBuilder().symlink("out", outside).symlink("out/l", "x").end().bytes(),
         {"out -> " + outside}},
        {"link chain", TarBuilder().symlink("l1", "l2").symlink("l2", outside).file("l1/x", "x").end().bytes(),
         {"l1 -> l2", "l2 -> " + outside}},
        {". and empty components do not hide a link",
         TarBuilder().symlink("out", outside).file("./out//x", "x").end().bytes(), {"out -> " + outside}},
        {"a sibling of a known directory",
         TarBuilder()
             .directory("a/b")
             .file("a/b/f", "x")
             .symlink("a/b2", outside)
             .file("a/b2/x", "x")
             .end()
             .bytes(),
         {"a/", "a/b/", "a/b/f", "a/b2 -> " + outside}},
        {"a link named like the start of a known directory",
         TarBuilder()
             .directory("a/b2")
             .file("a/b2/f", "x")
             .symlink("a/b", outside)
             .file("a/b/x", "x")
             .end()
             .bytes(),
         {"a/", "a/b -> " + outside, "a/b2/", "a/b2/f"}},
        {"a link made inside a known directory",
         TarBuilder().directory("a").file("a/f", "x").symlink("a/l", outside).file("a/l/x", "x").end().bytes(),
         {"a/", "a/f", "a/l -> " + outside}},
    };
  };
  // Each case in a sandbox of its own, since the names point into it.
  for (size_t i = 0;; ++i) {
    Sandbox box;
    std::vector<Case> cases = casesFor(box);
    if (i == cases.size()) break;
    const Case& c = cases[i];
    auto outcome = box.extract(c.archive);
    EXPECT_EQ(errorText(outcome.status), "BadPathName") << c.what;
    EXPECT_EQ(box.made(), c.made) << c.what;
    box.expectNothingOutside(c.what);
    EXPECT_EQ(outcome.log, "") << c.what;
  }
}

TEST(ExtractArchive, KnownDirectoriesStayKnown) {
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> made;
    std::string warnings;
  };
  const Case cases[] = {
      {"a link cannot replace a directory the next file goes into",
       TarBuilder().directory("a").symlink("a", "/tmp").file("a/x", "x").end().bytes(), {"a/", "a/x"},
       "Warning: Could not create symlink a -> /tmp: error.PathAlreadyExists\n"},
      {"the same deeper down",
       TarBuilder().directory("a/b").file("a/b/f", "x").symlink("a/b", "/tmp").file("a/b/g", "y").end().bytes(),
       {"a/", "a/b/", "a/b/f", "a/b/g"},
       "Warning: Could not create symlink a/b -> /tmp: error.PathAlreadyExists\n"},
      {". and empty components and a trailing /",
       TarBuilder().directory("./p/").file("./p//q/./f", "x").directory("p/q/r/").file("p/q/r/g", "y").end().bytes(),
       {"p/", "p/q/", "p/q/f", "p/q/r/", "p/q/r/g"}, ""},
      {"links inside the tree are made, files beside them too",
       TarBuilder()
           .file("A.framework/Versions/A/Lib", "lib")
           .symlink("A.framework/Versions/Current", "A")
           .symlink("A.framework/Lib", "Versions/Current/Lib")
           .file("A.framework/Versions/A/Other", "o")
           .end()
           .bytes(),
       {"A.framework/", "A.framework/Lib -> Versions/Current/Lib", "A.framework/Versions/",
        "A.framework/Versions/A/", "A.framework/Versions/A/Lib", "A.framework/Versions/A/Other",
        "A.framework/Versions/Current -> A"},
       ""},
  };
  for (const Case& c : cases) {
    Sandbox box;
    auto outcome = box.extract(c.archive);
    EXPECT_TRUE(outcome.status.ok()) << c.what << ": " << errorText(outcome.status);
    EXPECT_EQ(box.made(), c.made) << c.what;
    ASSERT_GE(outcome.log.size(), c.warnings.size()) << c.what;
    EXPECT_EQ(outcome.log.substr(0, c.warnings.size()), c.warnings) << c.what;
    EXPECT_EQ(timingOnly(outcome.log.substr(c.warnings.size())), "timing") << c.what;
  }
}

TEST(ExtractArchive, FailuresKeepWhatWasMade) {
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  TarHeaderFields hardLink;
  hardLink.name = "hard";
  hardLink.typeFlag = '1';
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"archive cut inside a file",
       TarBuilder().file("a", "alpha").file("b", data).bytes().substr(0, 1024 + 512 + 6000), "UnexpectedEndOfStream",
       {"a", "b"}},
      {"unsupported entry", TarBuilder().file("a", "alpha").raw(tarHeader(hardLink)).end().bytes(),
       "TarUnsupportedFileType", {"a"}},
      {"file below a file", TarBuilder().file("a", "alpha").file("a/x", "x").end().bytes(), "NotDir", {"a"}},
      {"directory on a file", TarBuilder().file("a", "alpha").directory("a").end().bytes(), "NotDir", {"a"}},
      {"file on a directory", TarBuilder().directory("a").file("a", "x").end().bytes(), "IsDir", {"a/"}},
  };
  for (const Case& c : cases) {
    Sandbox box;
    auto outcome = box.extract(c.archive);
    EXPECT_EQ(errorText(outcome.status), c.error) << c.what;
    EXPECT_EQ(box.made(), c.made) << c.what;
    EXPECT_EQ(outcome.log, "") << c.what;
    if (c.made.size() > 0 && c.made[0] == "a") {
      EXPECT_EQ(readFile(box.workspace() / "a"), "alpha") << c.what;
    }
  }
  // The cut file keeps the bytes written before the archive ended.
  Sandbox box;
  box.extract(TarBuilder().file("b", data).bytes().substr(0, 512 + 6000));
  std::string kept = readFile(box.workspace() / "b");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), data.size());
  EXPECT_EQ(kept, data.substr(0, kept.size()));
}

TEST(ExtractArchive, OnlyTheEndMarker) {
  Sandbox box;
  auto outcome = box.extract(TarBuilder().end().bytes());
  EXPECT_TRUE(outcome.status.ok()) << errorText(outcome.status);
  EXPECT_EQ(timingOnly(outcome.log), "timing");
  EXPECT_EQ(box.made(), std::vector<std::string>());
}

TEST(ExtractArchive, OpeningFailures) {
  Sandbox box;
  writeFile(box.tarPath(), TarBuilder().end().bytes());
  {
    testing::CapturedStandardError captured;
    EXPECT_EQ(errorText(extractArchive((box.workspace() / "missing").string(), box.tarPath().string())),
              "FileNotFound");
    EXPECT_EQ(errorText(extractArchive(box.tarPath().string(), box.tarPath().string())), "NotDir");
    EXPECT_EQ(errorText(extractArchive(box.workspace().string(), (box.workspace() / "missing.tar").string())),
              "FileNotFound");
    EXPECT_EQ(errorText(extractArchive(box.workspace().string(), std::string(1024, 'a'))), "NameTooLong");
    EXPECT_EQ(captured.text(), "");
  }
  // A workspace reached through a link is followed.
  fs::create_directory_symlink(box.workspace(), box.outside() / "via");
  testing::CapturedStandardError captured;
  writeFile(box.tarPath(), TarBuilder().file("f", "x").end().bytes());
  EXPECT_TRUE(extractArchive((box.outside() / "via").string(), box.tarPath().string()).ok());
  EXPECT_EQ(readFile(box.workspace() / "f"), "x");
}

// An archive written by GNU tar from a real tree on this machine: its
// directories and regular files come back with the same content and modes.
// Its symbolic links carry size 0, so they make nothing.
TEST(ExtractArchive, ArchiveWrittenByGnuTar) {
  fs::path source;
  for (const char* candidate : {"/usr/share/man", "/usr/include", "/usr/share/doc"}) {
    if (fs::is_directory(candidate)) {
      source = candidate;
      break;
    }
  }
  if (source.empty()) GTEST_SKIP() << "no real directory tree to archive on this machine";
  if (std::system("tar --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "GNU tar is not installed";

  FileCreationMask mask(0);
  Sandbox box;
  std::string command = "tar --format=ustar --hard-dereference -cf '" + box.tarPath().string() + "' -C '" +
                        source.parent_path().string() + "' '" + source.filename().string() + "' 2>/dev/null";
  int status = std::system(command.c_str());
  // 1: some file changed while it was read; the archive is still complete.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;

  testing::CapturedStandardError captured;
  Status extracted = extractArchive(box.workspace().string(), box.tarPath().string());
  ASSERT_TRUE(extracted.ok()) << errorText(extracted);
  EXPECT_EQ(timingOnly(captured.text()), "timing");

  const fs::path copy = box.workspace() / source.filename();
  size_t files = 0;
  size_t directories = 0;
  for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path there = copy / it->path().lexically_relative(source);
    if (it->is_symlink()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(there))) << there;
    } else if (it->is_directory()) {
      ++directories;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(there))) << there;
    } else if (it->is_regular_file()) {
      ++files;
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(there))) << there;
      EXPECT_EQ(permissionBits(there), permissionBits(it->path())) << there;
      if (readFile(there) != readFile(it->path())) ADD_FAILURE() << "content differs: " << there;
    }
  }
  EXPECT_GE(files, 1000u) << "the tree is too small to mean much";
  size_t made = 0;
  for (auto it = fs::recursive_directory_iterator(copy); it != fs::recursive_directory_iterator(); ++it) ++made;
  EXPECT_EQ(made, files + directories);
}

}  // namespace
}  // namespace harrowmint
