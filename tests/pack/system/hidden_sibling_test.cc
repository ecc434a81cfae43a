#include "pack/system/hidden_sibling.h"

#include <gtest/gtest.h>
#include <signal.h>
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
using testing::writeFile;

TEST(HiddenSibling, MakerFromTheName) {
  struct Case {
    std::string name;
    std::optional<pid_t> maker;
  };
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

std::vector<std::string> namesOf(const std::vector<AbandonedSibling>& abandoned) {
  std::vector<std::string> names;
  for (const AbandonedSibling& sibling : abandoned) names.push_back(sibling.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a folder is abandoned is told by its lock, never by the process id
// in its name: ids repeat in another PID namespace or on another machine
// that shares the folder.
TEST(HiddenSibling, AbandonedOnlyWhenNoRunHoldsItsLockWhateverItsName) {
  TempDir dir;
  const std::string parent = dir.path().string();
  auto first = makeHiddenSibling(parent, "Out.app", "partial");
  auto second = makeHiddenSibling(parent, "Out.app", "partial");
  ASSERT_TRUE(first && second);
  std::string mine = ".Out.app.partial-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(first->path, (dir / (mine + "0")).string());
  EXPECT_EQ(second->path, (dir / (mine + "1")).string());
  EXPECT_TRUE(fs::is_directory(second->path));

  // A run elsewhere holds one; another carries the id of a process that runs
  // (this one, and init) but nobody holds it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    auto held = makeHiddenSibling(parent, "Other.app", "partial");
    char byte = held ? '!' : 'x';
    (void)::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '!');
  const std::string heldElsewhere = ".Other.app.partial-" + std::to_string(holder) + "-0";
  for (const std::string& name : {mine + "7", std::string(".Out.app.partial-1-0"), std::string("Out.app")}) {
    fs::create_directory(dir / name);
  }
  writeFile(dir / (mine + "8"), "not a folder");

  auto abandoned = abandonedSiblings(parent, "Out.app", "partial");
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(namesOf(*abandoned), (std::vector<std::string>{".Out.app.partial-1-0", mine + "7"}));
  auto other = abandonedSiblings(parent, "Other.app", "partial");
  ASSERT_TRUE(other);
  EXPECT_EQ(namesOf(*other), std::vector<std::string>{});

  // Its maker gone, its lock is gone with it.
  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  other = abandonedSiblings(parent, "Other.app", "partial");
  ASSERT_TRUE(other);
  EXPECT_EQ(namesOf(*other), std::vector<std::string>{heldElsewhere});
  // Held by this clean-up now, it is no other's to take.
  auto again = abandonedSiblings(parent, "Other.app", "partial");
  ASSERT_TRUE(again);
  EXPECT_EQ(namesOf(*again), std::vector<std::string>{});
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace harrowmint::pack
