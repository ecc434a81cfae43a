#include "launcher/base/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "launcher/base/file_calls.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

class RemoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = std::move(*openDirectoryAt(kCurrentDirectory, dir.path().string(), true));
    handle = directory.get();
  }

  // a/0/1/.../depth-1, each level with a file and a link beside the next level.
  void makeDeepTree(const std::string& top, int depth) {
    fs::path level = dir / top;
    for (int i = 0; i < depth; ++i) {
      level /= std::to_string(i);
      fs::create_directories(level);
      testing::writeFile(level / "file", "x");
      fs::create_symlink("..", level / "up");
    }
  }

  TempDir dir;
  FileHandle directory;
  int handle = -1;
};

TEST_F(RemoveTree, RemovesEverythingButNeverFollowsALink) {
  fs::create_directories(dir / "outside/kept");
  testing::writeFile(dir / "outside/kept/file", "keep");
  fs::create_directories(dir / "w/a/b/c");
  testing::writeFile(dir / "w/a/b/c/f", "1");
  testing::writeFile(dir / "w/top", "2");
  fs::create_directories(dir / "w/empty");
  fs::create_directory_symlink(dir / "outside/kept", dir / "w/a/to-dir");
  fs::create_symlink(dir / "outside/kept/file", dir / "w/a/b/to-file");
  fs::create_symlink(dir / "missing", dir / "w/dangling");

  ASSERT_TRUE(removeTree(handle, "w"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "w")));
  EXPECT_EQ(testing::readFile(dir / "outside/kept/file"), "keep");
}

TEST_F(RemoveTree, ALinkToADirectoryGoesAsALink) {
  fs::create_directories(dir / "target/sub");
  testing::writeFile(dir / "target/sub/f", "x");
  fs::create_directory_symlink(dir / "target", dir / "w");
  ASSERT_TRUE(removeTree(handle, "w"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "w")));
  EXPECT_TRUE(fs::exists(dir / "target/sub/f"));
}

TEST_F(RemoveTree, MissingEntryIsNoError) { EXPECT_TRUE(removeTree(handle, "missing")); }

TEST_F(RemoveTree, ByPathThroughTheParentNeverTheLastLink) {
  fs::create_directories(dir / "real/inside");
  testing::writeFile(dir / "real/inside/file", "x");
  fs::create_directory_symlink("real", dir / "through");
  fs::create_directory_symlink("real/inside", dir / "last");
  ASSERT_TRUE(removeTreeAt((dir / "last").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "last")));
  EXPECT_TRUE(fs::exists(dir / "real/inside/file"));
  ASSERT_TRUE(removeTreeAt((dir / "through/inside").string() + "/"));
  EXPECT_FALSE(fs::exists(dir / "real/inside"));
  EXPECT_TRUE(fs::exists(dir / "real"));
  EXPECT_EQ(removeTreeAt((dir / "missing/x").string()).error(), ErrorName::FileNotFound);
  for (std::string_view root : {"", "/", "//"}) {
    EXPECT_EQ(removeTreeAt(root).error(), ErrorName::CannotDeleteRootDirectory) << root;
  }
}

// The descriptors open in this process, by number.
std::vector<int> openDescriptors() {
  std::vector<int> open;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) open.push_back(fd);
  }
  return open;
}

TEST_F(RemoveTree, AnyDepthWithABoundedNumberOfOpenDirectories) {
  makeDeepTree("w", 120);
  // In a child that holds the standard three and the parent's handle, as
  // descriptor 3, and may open spare more: more than the removal may use
  // would fail with "ProcessFdQuotaExceeded". That is the 16 nested handles,
  // and below them the deep walk's two. With one too few, the same removal
  // must fail, which shows that the limit bites.
  auto removeWithDescriptors = [&](int spare) {
    pid_t child = fork();
    if (child == 0) {
      if (handle != 3 && dup2(handle, 3) != 3) _exit(2);
      for (int fd = 4; fd < 1024; ++fd) close(fd);
      struct rlimit limit = {static_cast<rlim_t>(4 + spare), static_cast<rlim_t>(4 + spare)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
      _exit(removeTree(3, "w") ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  constexpr int kMostHeld = 16 + 2;
  EXPECT_EQ(removeWithDescriptors(kMostHeld - 1), 1);
  EXPECT_TRUE(fs::exists(dir / "w"));
  EXPECT_EQ(removeWithDescriptors(kMostHeld), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "w")));
}

// A removal closes every directory it opened, at the end of the deep walk
// and where it is told to stop.
TEST_F(RemoveTree, LeavesNoDescriptorOpen) {
  const std::vector<int> before = openDescriptors();
  makeDeepTree("deep", 40);
  ASSERT_TRUE(removeTree(handle, "deep"));
  EXPECT_EQ(openDescriptors(), before);

  makeDeepTree("stopped", 40);
  EXPECT_EQ(removeTree(handle, "stopped", [] { return true; }).error(), ErrorName::OperationAborted);
  EXPECT_EQ(openDescriptors(), before);

  ASSERT_TRUE(removeTreeAt((dir / "stopped").string()));
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace harrowmint
