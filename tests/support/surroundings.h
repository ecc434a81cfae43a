#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"

namespace harrowmint::testing {

// Every entry below root, keyed by its path relative to root: kind, mode,
// owner, and for a file its size, modification time and content (a SHA-256
// digest when long), for a link its target. Directory times are left out:
// a directory whose child the launcher may make or remove changes them.
// Subtrees whose relative paths are in skipped are not entered at all (so a
// skipped subtree may be deeper than any path the system accepts).
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshotTree(const std::filesystem::path& root, const std::vector<std::string>& skipped);

// Entries the launcher must never touch, placed around the workspace of a
// sandbox: root/outside/{secret.txt, target/kept.txt} (the place escaping
// names and links aim at), a file in the home, and the workspace's parent
// made in advance with a sibling file beside the workspace.
void placeWatchedSurroundings(const BundleSandbox& sandbox);
inline constexpr const char* kOutsideFolder = "outside";

// The sandbox as far as a run may not change it: everything but the
// workspace, the sandbox's own record files and, when bundleMayChange,
// the bundle's place (the swap replaces it), and the paths (relative to the
// sandbox root) in alsoSkipped.
TreeSnapshot snapshotOutsideWorkspace(const BundleSandbox& sandbox, bool bundleMayChange,
                                      const std::vector<std::string>& alsoSkipped = {});

// A tmpfs of the given size ("1m", "3g") over a directory, for as long as
// the object lives; mounted() tells whether the system allowed it.
class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& at, const std::string& size);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

// Lines of the differences between two snapshots, for a failure message.
std::string describeDifferences(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace harrowmint::testing
