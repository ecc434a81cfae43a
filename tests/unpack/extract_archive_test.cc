/*
 * Builds small tar archives in memory, extracts each into a fresh sandbox directory, and checks
 * the returned status, the paths made, their content and permissions, and what was written to
 * standard error. Successful runs are expected to log a timing entry, while failed ones log
 * nothing and keep whatever was made before the failure. Most cases go through the sandbox's own
 * extract call; those that need special files or paths beforehand write the archive themselves and
 * call extractArchiveAndClose under a stderr capture. The last test compares a real directory tree
 * with its copy after a round trip through GNU tar.
 */
#include "unpack/extract_archive.h"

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

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::errorText;
using testing::FileCreationMask;
using testing::permissionBits;
using testing::readFile;
using testing::TarBuilder;
using testing::tarHeader;
using testing::TarHeaderFields;
using testing::tarOctal;
using testing::tarPadded;
using testing::timingOnly;
using testing::writeFile;
using Sandbox = testing::ExtractionSandbox;

TEST(ExtractArchive, ParentsAreMadeForAFileWithoutDirectoryEntries) {
  // The mask has to be set before extraction, since it shapes the modes checked below: the file
  // asks for 0755, and 0755 & ~027 gives 0750.
  FileCreationMask mask(027);
  Sandbox box;
  auto outcome = box.extract(TarBuilder().file("Example.app/Contents/MacOS/Example", "binary", 0755).end().bytes());
  ASSERT_TRUE(outcome.status.ok()) << errorText(outcome.status);
  EXPECT_EQ(timingOnly(outcome.log), "timing");
  // Directories are listed with a trailing slash, so this list also tells a made parent from a
  // file of the same name.
  EXPECT_EQ(box.made(),
            std::vector<std::string>({"Example.app/", "Example.app/Contents/", "Example.app/Contents/MacOS/",
                                      "Example.app/Contents/MacOS/Example"}));
  for (const char* dir : {"Example.app", "Example.app/Contents", "Example.app/Contents/MacOS"}) {
    EXPECT_EQ(permissionBits(box.workspace() / dir), 0750u) << dir;
  }
  EXPECT_EQ(permissionBits(box.workspace() / "Example.app/Contents/MacOS/Example"), 0750u);
  EXPECT_EQ(readFile(box.workspace() / "Example.app/Contents/MacOS/Example"), "binary");
}

TEST(ExtractArchive, FilesModesAndDuplicates) {
  // With 022 the modes used here pass unchanged: 0755 stays 0755, 0644 stays 0644 and 0600 stays
  // 0600.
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
  // The pattern repeats every 251 bytes, which does not divide the 512-byte tar block. A block
  // written one place too early or too late therefore differs from what belongs there: a shift of
  // 512 changes each value by 59 modulo 251.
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
  // The list is sorted by name, not in archive order, and a name that occurs twice in the archive
  // appears once. The second "d" must be accepted although the directory already exists.
  EXPECT_EQ(box.made(), std::vector<std::string>({"big", "d/", "empty", "nomode", "tool", "twice"}));
  EXPECT_EQ(permissionBits(box.workspace() / "tool"), 0755u);
  EXPECT_EQ(readFile(box.workspace() / "tool"), "#!");
  EXPECT_EQ(permissionBits(box.workspace() / "nomode"), 0u);
  // Only the size is checked, because a file with no permission bits cannot be opened for reading
  // by an ordinary user.
  EXPECT_EQ(fs::file_size(box.workspace() / "nomode"), 4u);
  EXPECT_EQ(fs::file_size(box.workspace() / "empty"), 0u);
  // A repeated name is not an error: the later entry's content replaces the earlier one's in the
  // same file.
  EXPECT_EQ(readFile(box.workspace() / "twice"), "second entry");
  EXPECT_EQ(permissionBits(box.workspace() / "twice"), 0644u);  // the bits it was created with
  EXPECT_EQ(readFile(box.workspace() / "big"), big);
  EXPECT_EQ(permissionBits(box.workspace() / "d"), 0755u);
}

TEST(ExtractArchive, FailuresKeepWhatWasMade) {
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  TarHeaderFields hardLink;
  hardLink.name = "hard";
  // Type '1' marks a hard link in the tar format, which the extractor refuses as an unsupported
  // type.
  hardLink.typeFlag = '1';
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
    std::vector<std::string> made;
  };
  // The cut position follows the tar layout: "a" takes a 512-byte header and one 512-byte data
  // block, "b" another 512-byte header, and then 6000 of its 10000 bytes remain. "b" is still
  // expected among the made paths, since its file is created before its data runs out.
  const Case cases[] = {
      {"archive cut inside a file",
       TarBuilder().file("a", "alpha").file("b", data).bytes().substr(0, 1024 + 512 + 6000),
       "UnexpectedEndOfStream",
       {"a", "b"}},
      {"unsupported entry",
       TarBuilder().file("a", "alpha").raw(tarHeader(hardLink)).end().bytes(),
       "TarUnsupportedFileType",
       {"a"}},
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
    // In the last case "a" is a directory, listed as "a/", so it has no content to read. In the
    // others the later failing entry must leave the finished file untouched.
    if (c.made.size() > 0 && c.made[0] == "a") {
      EXPECT_EQ(readFile(box.workspace() / "a"), "alpha") << c.what;
    }
  }
  // The cut file keeps the bytes written before the archive ended.
  Sandbox box;
  box.extract(TarBuilder().file("b", data).bytes().substr(0, 512 + 6000));
  std::string kept = readFile(box.workspace() / "b");
  // How much is kept depends on how the reader splits its reads, so the test fixes no length: the
  // file must hold a non-empty, incomplete prefix of the data.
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

// The tar file lies at the top of the workspace while it is read; an entry
// made over it would truncate it (a file) or replace it (a link) under the
// reader. Names are compared ignoring ASCII case, as macOS volumes do; a
// file that is the tar file under another name is known by its identity.
TEST(ExtractArchive, NothingIsMadeOverTheTarFile) {
  struct Case {
    const char* what;
    // The bytes carry no end marker of their own, because the entry is placed between two others
    // and a marker there would end the archive early.
    std::string entry;  // archive bytes of the one entry after "a"
  };
  const Case cases[] = {
      {"a file", TarBuilder().file("Example.tar", "replaced").bytes()},
      {"a file in another case, through ./ and //", TarBuilder().file(".//example.TAR", "replaced").bytes()},
      {"a link", TarBuilder().symlink("EXAMPLE.tar", "elsewhere").bytes()},
      {"a folder", TarBuilder().directory("Example.tar/").bytes()},
  };
  for (const Case& c : cases) {
    Sandbox box;
    // "a" shows that extraction had begun before the refusal, and "b" shows that it stops there
    // instead of skipping the refused entry.
    const std::string archive = TarBuilder().file("a", "made").raw(c.entry).file("b", "never").end().bytes();
    auto outcome = box.extract(archive);
    EXPECT_EQ(errorText(outcome.status), "PathAlreadyExists") << c.what;
    EXPECT_EQ(outcome.log, "") << c.what;
    // The tar file still exists at this point, yet made() does not list it.
    EXPECT_EQ(box.made(), std::vector<std::string>{"a"}) << c.what;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary archives.
    EXPECT_TRUE(readFile(box.tarPath()) == archive) << c.what;
  }

  // The same file under another name (a hard link here; on macOS a name the
  // volume folds beyond ASCII case) is refused too, whatever the entry would
  // make there; deeper down the same name is a name like any other.
  struct Twin {
    const char* what;
    std::string archive;
  };
  const Twin twins[] = {
      {"a file",
       TarBuilder().file("sub/Example.tar", "deeper").file("Twin.tar", "replaced").file("b", "never").end().bytes()},
      {"a link", TarBuilder()
                     .file("sub/Example.tar", "deeper")
                     .symlink("Twin.tar", "elsewhere")
                     .file("b", "never")
                     .end()
                     .bytes()},
      {"a folder",
       TarBuilder().file("sub/Example.tar", "deeper").directory("Twin.tar/").file("b", "never").end().bytes()},
  };
  for (const Twin& twin : twins) {
    SCOPED_TRACE(twin.what);
    Sandbox box;
    // The archive is written here by hand because the second name must be linked to it before
    // extraction starts, and a hard link needs an existing file.
    writeFile(box.tarPath(), twin.archive);
    ASSERT_EQ(::link(box.tarPath().c_str(), (box.workspace() / "Twin.tar").c_str()), 0);
    testing::CapturedStandardError captured;
    EXPECT_EQ(errorText(testing::extractArchiveAndClose(box.workspace().string(), box.tarPath().string())),
              "PathAlreadyExists");
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(readFile(box.workspace() / "sub/Example.tar"), "deeper");
    EXPECT_TRUE(readFile(box.tarPath()) == twin.archive);
    // symlink_status does not follow links, so a symbolic link put in place of the hard link would
    // fail this check even if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.workspace() / "Twin.tar")));
    EXPECT_FALSE(fs::exists(box.workspace() / "b"));
  }
}

TEST(ExtractArchive, OpeningFailures) {
  Sandbox box;
  writeFile(box.tarPath(), TarBuilder().end().bytes());
  {
    // One capture spans all four failing calls, so none of them may write anything. The block ends
    // it before the next capture starts.
    testing::CapturedStandardError captured;
    EXPECT_EQ(
        errorText(testing::extractArchiveAndClose((box.workspace() / "missing").string(), box.tarPath().string())),
        "FileNotFound");
    // Here the tar file itself is passed as the workspace: it exists but is no directory.
    EXPECT_EQ(errorText(testing::extractArchiveAndClose(box.tarPath().string(), box.tarPath().string())), "NotDir");
    EXPECT_EQ(errorText(testing::extractArchiveAndClose(box.workspace().string(),
                                                        (box.workspace() / "missing.tar").string())),
              "FileNotFound");
    // A single path component of 1024 characters exceeds the usual limit of 255, so the name
    // itself is rejected rather than reported as missing.
    EXPECT_EQ(errorText(testing::extractArchiveAndClose(box.workspace().string(), std::string(1024, 'a'))),
              "NameTooLong");
    EXPECT_EQ(captured.text(), "");
  }
  // A workspace reached through a link is followed.
  fs::create_directory_symlink(box.workspace(), box.outside() / "via");
  testing::CapturedStandardError captured;
  writeFile(box.tarPath(), TarBuilder().file("f", "x").end().bytes());
  EXPECT_TRUE(testing::extractArchiveAndClose((box.outside() / "via").string(), box.tarPath().string()).ok());
  // Read through the real path, which proves that the file landed in the directory behind the
  // link.
  EXPECT_EQ(readFile(box.workspace() / "f"), "x");
}

// An archive written by GNU tar from a real tree on this machine: its
// directories and regular files come back with the same content and modes.
// Its symbolic links carry size 0, so they make nothing.
// Whether the tree below folder holds at least count regular files.
bool holdsFiles(const fs::path& folder, size_t count) {
  std::error_code error;
  size_t files = 0;
  // The error_code overloads report a failed open or step through error instead of throwing. Such
  // a failure ends the walk, and the answer then rests on the files counted so far. The walk also
  // stops as soon as count is reached, so a huge tree costs no more than needed.
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator() && files < count; it.increment(error)) {
    files += it->is_regular_file() ? 1 : 0;
  }
  return files >= count;
}

TEST(ExtractArchive, ArchiveWrittenByGnuTar) {
  // A tree too small would mean little.
  fs::path source;
  for (const char* candidate : {"/usr/share/man", "/usr/include", "/usr/share/doc"}) {
    if (fs::is_directory(candidate) && holdsFiles(candidate, 1000)) {
      source = candidate;
      break;
    }
  }
  if (source.empty()) GTEST_SKIP() << "no tree of 1000 files or more on this machine to archive";
  // macOS's tar (bsdtar) also answers --version, but it knows neither
  // --hard-dereference nor GNU's ustar writer; only GNU tar says its name.
  if (std::system("tar --version 2>/dev/null | grep -q 'GNU tar'") != 0) GTEST_SKIP() << "GNU tar is not installed";

  // An empty mask lets the archived modes through unreduced, so they can be compared directly with
  // those of the source files.
  FileCreationMask mask(0);
  Sandbox box;
  // Changing to the parent first makes the entry names start with the folder's own name:
  // /usr/share/man is stored as man/... and comes back as man in the workspace. Without
  // --hard-dereference, files sharing an inode would be stored as hard link entries, which stop
  // the extraction.
  std::string command = "tar --format=ustar --hard-dereference -cf '" + box.tarPath().string() + "' -C '" +
                        source.parent_path().string() + "' '" + source.filename().string() + "' 2>/dev/null";
  // std::system returns a wait status, not an exit code, so it must be taken apart with the W
  // macros.
  int status = std::system(command.c_str());
  // 1: some file changed while it was read; the archive is still complete.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;

  testing::CapturedStandardError captured;
  Status extracted = testing::extractArchiveAndClose(box.workspace().string(), box.tarPath().string());
  ASSERT_TRUE(extracted.ok()) << errorText(extracted);
  EXPECT_EQ(timingOnly(captured.text()), "timing");

  const fs::path copy = box.workspace() / source.filename();
  size_t files = 0;
  size_t directories = 0;
  for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    // For example, man1/ls.1 below the source is looked up as man1/ls.1 below the copy.
    const fs::path there = copy / it->path().lexically_relative(source);
    // Links must be sorted out first, because is_directory and is_regular_file follow them and
    // would count a link as its target.
    if (it->is_symlink()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(there))) << there;
    } else if (it->is_directory()) {
      ++directories;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(there))) << there;
    } else if (it->is_regular_file()) {
      ++files;
      // This one is an ASSERT because the mode and content checks after it need the file to exist.
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(there))) << there;
      EXPECT_EQ(permissionBits(there), permissionBits(it->path())) << there;
      if (readFile(there) != readFile(it->path())) ADD_FAILURE() << "content differs: " << there;
    }
  }
  // The loop above finds only what is absent from the copy. Equal totals show that nothing extra
  // was made either; neither side counts the top folder itself.
  size_t made = 0;
  for (auto it = fs::recursive_directory_iterator(copy); it != fs::recursive_directory_iterator(); ++it) ++made;
  EXPECT_EQ(made, files + directories);
}

}  // namespace
}  // namespace harrowmint
