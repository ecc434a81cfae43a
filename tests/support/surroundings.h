#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/tree_snapshot.h"

namespace harrowmint::testing {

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

}  // namespace harrowmint::testing
