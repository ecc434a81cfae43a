/*
 * Checks the names of hidden directories made beside an output, which carry a tag, the maker's
 * process id and a number, and the search that uses the id to tell leftovers from work in
 * progress. The second test needs a process id that is no longer running and one that surely is.
 */
#include "pack/hidden_sibling.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(HiddenSibling, MakerFromTheName) {
  struct Case {
    std::string name;
    std::optional<pid_t> maker;
  };
  // The id must be a plain positive decimal that fits a signed 32-bit number: 2147483647 is taken,
  // 2147483648 is not. Signs, leading zeros and anything but digits in the last part are refused.
  const Case cases[] = {
      {".Out.app.partial-123-0", 123},
      {".Out.app.partial-2147483647-15", 2147483647},
      {".Out.app.partial-123", std::nullopt},
      {".Out.app.partial-123-", std::nullopt},
      {".Out.app.partial--0", std::nullopt},
      {".Out.app.partial-0-0", std::nullopt},  // would name a process group
      {".Out.app.partial-012-0", std::nullopt},
      {".Out.app.partial-+12-0", std::nullopt},
      {".Out.app.partial-2147483648-0", std::nullopt},
      {".Out.app.partial-123-0-1", std::nullopt},
      {".Out.app.partial-123-0x", std::nullopt},
      {".Out.app.old-123-0", std::nullopt},        // another tag
      {".Other.app.partial-123-0", std::nullopt},  // another output
      {"Out.app.partial-123-0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hiddenSiblingMaker(c.name, "Out.app", "partial"), c.maker) << c.name;
  }
}

TEST(HiddenSibling, MadeWithThisProcessIdAndFoundAbandonedOnlyWhenItsMakerIsGone) {
  TempDir dir;
  pid_t gone = ::fork();
  // The child leaves by _exit, so it runs none of the exit handlers copied from the test process.
  if (gone == 0) ::_exit(0);
  // Waiting reaps the child; as a zombie it would still hold its process id.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  auto first = makeHiddenSibling(dir.path().string(), "Out.app", "partial");
  auto second = makeHiddenSibling(dir.path().string(), "Out.app", "partial");
  ASSERT_TRUE(first && second);
  std::string mine = ".Out.app.partial-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(*first, (dir / (mine + "0")).string());
  EXPECT_EQ(*second, (dir / (mine + "1")).string());
  EXPECT_TRUE(fs::is_directory(*second));

  // Process 1 runs as long as the system does, so its directory must not be listed; Out.app lacks
  // the hidden form altogether.
  const std::string dead = ".Out.app.partial-" + std::to_string(gone) + "-0";
  for (const std::string& name : {dead, std::string(".Out.app.partial-1-0"), std::string("Out.app")}) {
    fs::create_directory(dir / name);
  }
  auto abandoned = abandonedSiblings(dir.path().string(), "Out.app", "partial");
  ASSERT_TRUE(abandoned);
  // A directory listing has no set order, so both sides are sorted before they are compared.
  std::sort(abandoned->begin(), abandoned->end());
  // This process's own count as abandoned: callers look before they make any.
  std::vector<std::string> expected = {dead, mine + "0", mine + "1"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*abandoned, expected);
}

}  // namespace
}  // namespace harrowmint::pack
