#include "support/surroundings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

namespace {
constexpr size_t kInlineContent = 4096;

std::string describeEntry(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return "unreadable";
  char head[96];
  std::snprintf(head, sizeof head, "mode %06o owner %u:%u ", static_cast<unsigned>(status.st_mode),
                static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid));
  std::string text = head;
  if (S_ISLNK(status.st_mode)) return text + "link " + fs::read_symlink(path).string();
  if (S_ISDIR(status.st_mode)) return text + "dir";
  struct timespec modified = modificationTime(status);
  text += "size " + std::to_string(status.st_size) + " mtime " + std::to_string(modified.tv_sec) + "." +
          std::to_string(modified.tv_nsec);
  if (!S_ISREG(status.st_mode)) return text;
  std::string content = readFile(path);
  return text + " " + (content.size() <= kInlineContent ? content : sha256Hex(content));
}
}  // namespace

TreeSnapshot snapshotTree(const fs::path& root, const std::vector<std::string>& skipped) {
  TreeSnapshot snapshot;
  snapshot["."] = describeEntry(root);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string relative = it->path().lexically_relative(root).string();
    bool skip = false;
    for (const std::string& s : skipped) skip = skip || relative == s;
    if (skip) {
      it.disable_recursion_pending();
      continue;
    }
    snapshot[relative] = describeEntry(it->path());
  }
  if (error) snapshot["(walk failed)"] = error.message();
  return snapshot;
}

void placeWatchedSurroundings(const BundleSandbox& sandbox) {
  fs::path outside = sandbox.root() / kOutsideFolder;
  fs::create_directories(outside / "target");
  writeFile(outside / "secret.txt", "not for the launcher");
  writeFile(outside / "target" / "kept.txt", "links point here");
  writeFile(sandbox.home() / "home-file.txt", "the user's own");
  fs::create_directories(sandbox.workspace().parent_path());
  writeFile(sandbox.workspace().parent_path() / "sibling.txt", "beside the workspace");
}

TreeSnapshot snapshotOutsideWorkspace(const BundleSandbox& sandbox, bool bundleMayChange,
                                      const std::vector<std::string>& alsoSkipped) {
  std::vector<std::string> skipped = {
      sandbox.workspace().lexically_relative(sandbox.root()).string(),
      "launcher-stderr",
      "launcher-stdout",
      sandbox.openRecord().lexically_relative(sandbox.root()).string(),
      sandbox.openRecord().lexically_relative(sandbox.root()).string() + ".partial",
  };
  skipped.insert(skipped.end(), alsoSkipped.begin(), alsoSkipped.end());
  if (bundleMayChange) skipped.push_back(sandbox.bundle().lexically_relative(sandbox.root()).string());
  return snapshotTree(sandbox.root(), skipped);
}

TmpfsMount::TmpfsMount(const fs::path& at, const std::string& size) : at_(at) {
  if (int failure = mountTmpfs(at.string(), size); failure == 0) {
    mounted_ = true;
  } else {
    error_ = std::strerror(failure);
  }
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) unmountLazily(at_.string());
}

std::string describeDifferences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, entry] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      out += "removed: " + path + "\n";
    } else if (found->second != entry) {
      out += "changed: " + path + ": " + entry + " -> " + found->second + "\n";
    }
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path)) out += "added: " + path + ": " + entry + "\n";
  }
  return out;
}

}  // namespace harrowmint::testing
