/*
 * Puts a file, a folder, a FIFO, a link to it and a socket in one temporary folder and asks of
 * each whether it is named as a special file and whether it can be read. A second test checks the
 * names from mode bits alone.
 */
#include "pack/system/regular_files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Every case would hang on a FIFO if anything waited for a writer.
TEST(SpecialFiles, NamedAndNeverWaitedOn) {
  TempDir dir;
  writeFile(dir / "plist", "<plist/>");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", dir / "link-to-fifo");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = (dir / "socket").string();
  // sun_path is a short fixed array (108 bytes on Linux), and the strict comparison keeps room for
  // the closing zero byte that the copy below takes along.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Binding is what creates the socket's entry in the folder; nothing needs to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    std::optional<std::string> problem;
    ErrorName readError;  // Unexpected: read as it is
  };
  const Case cases[] = {
      {"plist", std::nullopt, ErrorName::Unexpected},
      {"folder", std::nullopt, ErrorName::IsDir},
      {"fifo", "is a FIFO, not a file", ErrorName::NotSupported},
      {"link-to-fifo", "is a FIFO, not a file", ErrorName::NotSupported},
      {"socket", "is a socket, not a file", ErrorName::Unexpected},
      {"missing", std::nullopt, ErrorName::FileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / c.name).string();
    std::optional<Problem> problem = notARegularFile(path);
    EXPECT_EQ(problem.has_value(), c.problem.has_value());
    // The expectation above does not stop the test when it fails, so both sides are checked before
    // either is dereferenced.
    if (problem && c.problem) {
      EXPECT_EQ(problem->message(), *c.problem);
      EXPECT_EQ(problem->name, ErrorName::NotSupported);
    }
    Allocator allocator;
    auto text = readRegularFile(allocator, path);
    // A folder and a missing path are no special files, so notARegularFile stays silent on them,
    // yet reading them must still fail with the error in the table. The plist is the one row that
    // has neither a problem nor a read error.
    if (c.problem || c.readError != ErrorName::Unexpected) {
      ASSERT_FALSE(text.ok());
      // A socket cannot even be opened (ENXIO, a code the open table does
      // not name); either way nothing is read.
      if (std::string(c.name) != "socket") {
        EXPECT_EQ(text.error(), c.readError);
      }
    } else {
      ASSERT_TRUE(text.ok());
      EXPECT_EQ(*text, "<plist/>");
    }
  }
  ::close(sock);
}

// The modes are made up instead of read from disk, since creating a device node takes privileges a
// test may not have. The permission bits must not disturb the answer.
TEST(SpecialFileKind, NamesEveryKindABundleCannotShip) {
  EXPECT_EQ(specialFileKind(S_IFIFO | 0644), "a FIFO");
  EXPECT_EQ(specialFileKind(S_IFSOCK | 0755), "a socket");
  EXPECT_EQ(specialFileKind(S_IFCHR | 0600), "a character device");
  EXPECT_EQ(specialFileKind(S_IFBLK | 0600), "a block device");
  // Files, folders and links are what a bundle may hold, so they get no name.
  for (mode_t kept : {S_IFREG | 0644, S_IFDIR | 0755, S_IFLNK | 0777}) EXPECT_EQ(specialFileKind(kept), std::nullopt);
}

}  // namespace
}  // namespace harrowmint::pack
