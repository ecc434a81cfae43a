#include "launcher/base/platform.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/base/allocator.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The processors counted are those the process may run on, as nproc counts
// them: a thread bound to fewer counts fewer.
TEST(UsableProcessorCount, CountsTheProcessorsTheThreadMayUse) {
  unsigned all = platform::usableProcessorCount();
  EXPECT_GE(all, 1u);
  for (int wanted : {1, 2}) {
    int bound = 0;
    unsigned counted = 0;
    std::thread([&] {
      bound = testing::bindThreadToProcessors(wanted);
      counted = platform::usableProcessorCount();
    }).join();
    if (bound == 0) GTEST_SKIP() << "this system binds no thread to processors";
    EXPECT_EQ(counted, static_cast<unsigned>(bound));
  }
}

TEST(ExchangePaths, SwapsWhatTwoPathsName) {
  TempDir dir;
  writeFile(dir / "a.app/Contents/Info.plist", "new");
  writeFile(dir / "b.app/Contents/Info.plist", "old");
  writeFile(dir / "file", "a file");
  ASSERT_TRUE(platform::exchangePaths((dir / "a.app").string(), (dir / "b.app").string()));
  EXPECT_EQ(readFile(dir / "a.app/Contents/Info.plist"), "old");
  EXPECT_EQ(readFile(dir / "b.app/Contents/Info.plist"), "new");
  // A folder and a file trade places just as well.
  ASSERT_TRUE(platform::exchangePaths((dir / "a.app").string(), (dir / "file").string()));
  EXPECT_EQ(readFile(dir / "a.app"), "a file");
  EXPECT_EQ(readFile(dir / "file/Contents/Info.plist"), "old");
}

TEST(ExchangePaths, Failures) {
  TempDir dir;
  writeFile(dir / "there", "x");
  const std::string there = (dir / "there").string();
  struct Case {
    const char* what;
    std::string first;
    std::string second;
    ErrorName expected;
  };
  const Case cases[] = {
      {"second missing", there, (dir / "missing").string(), ErrorName::FileNotFound},
      {"first missing", (dir / "missing").string(), there, ErrorName::FileNotFound},
      {"through a file", (dir / "there/below").string(), there, ErrorName::NotDir},
      {"1024 bytes", there, "/" + std::string(1023, 'n'), ErrorName::NameTooLong},
      {"a NUL byte", std::string("the\0re", 6), there, ErrorName::BadPathName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status exchanged = platform::exchangePaths(c.first, c.second);
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error(), c.expected);
  }
  EXPECT_EQ(readFile(dir / "there"), "x");
}

// A user attribute is what a test can set on any volume that keeps them;
// the list names a link's own attributes, never its target's.
TEST(ListExtendedAttributes, NamesEachAttributeOfTheEntryItself) {
  TempDir dir;
  writeFile(dir / "file", "x");
  fs::create_symlink("file", dir / "link");
  const std::string file = (dir / "file").string();
  if (int refused = testing::setExtendedAttribute(file, "user.first", "1"); refused != 0) {
    GTEST_SKIP() << "the temporary folder's volume refuses extended attributes (errno " << refused << ")";
  }
  ASSERT_EQ(testing::setExtendedAttribute(file, "user.second", "22"), 0);
  auto needed = platform::listExtendedAttributes(file, {});
  ASSERT_TRUE(needed.ok());
  std::string list(*needed, '\0');
  auto got = platform::listExtendedAttributes(file, list);
  ASSERT_TRUE(got.ok());
  list.resize(*got);
  // The system may add attributes of its own (security labels); ours are there.
  EXPECT_NE(list.find(std::string("user.first\0", 11)), std::string::npos);
  EXPECT_NE(list.find(std::string("user.second\0", 12)), std::string::npos);
  auto ofLink = platform::listExtendedAttributes((dir / "link").string(), {});
  ASSERT_TRUE(ofLink.ok());
  EXPECT_LT(*ofLink, *needed);

  char small[4];
  auto cut = platform::listExtendedAttributes(file, small);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), ErrorName::Overflow);
  auto missing = platform::listExtendedAttributes((dir / "missing").string(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ErrorName::FileNotFound);
  auto tooLong = platform::listExtendedAttributes("/" + std::string(1023, 'n'), {});
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error(), ErrorName::NameTooLong);
}

// The decoder's window is advised this way and is still mapped when the
// relaunch forks: the launcher keeps every byte, the child gets no copy.
TEST(AdviseLargeBlock, AdvisedBlockStaysWithTheProcessButNotWithItsChildren) {
  Allocator allocator;
  const size_t size = 8u << 20;
  auto block = allocator.allocatePages(size);
  ASSERT_TRUE(block.ok());
  for (size_t i = 0; i < size; i += 4096) (*block)[i] = static_cast<char>(i / 4096);
  platform::adviseLargeBlock(*block);
  platform::adviseLargeBlock({});  // an empty block is no error
  for (size_t i = 0; i < size; i += 4096) ASSERT_EQ((*block)[i], static_cast<char>(i / 4096)) << i;
  (*block)[size - 1] = 'x';
  EXPECT_EQ((*block)[size - 1], 'x');
#if defined(MADV_DONTFORK)
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // mincore fails with ENOMEM on an address with no mapping.
    unsigned char resident = 0;
    int mapped = mincore(block->data(), 4096, &resident) == 0 || errno != ENOMEM;
    _exit(mapped ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child still has the block";
#endif
}

}  // namespace
}  // namespace harrowmint
