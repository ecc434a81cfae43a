/*
 * Surrounds a sandbox's workspace with known files and records the state of everything a run must
 * leave alone. A test places the files first, takes one snapshot before the run and one after it,
 * and compares them. Both snapshots need the same skip list, or the skipped entries themselves
 * show up as differences. TmpfsMount is separate: it ties a mounted file system to the life of an
 * object.
 */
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
  // snapshotTree matches whole paths relative to the sandbox root, not prefixes, so the ".partial"
  // name needs an entry of its own beside the record it extends.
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
  // A refused mount does not throw: the errno becomes text in error_ and mounted_ stays false, so
  // the test can decide whether to skip.
  if (int failure = mountTmpfs(at.string(), size); failure == 0) {
    mounted_ = true;
  } else {
    error_ = std::strerror(failure);
  }
}

TmpfsMount::~TmpfsMount() {
  // Without the check, a failed mount would end in detaching whatever else happened to be mounted
  // at that path.
  if (mounted_) unmountLazily(at_.string());
}

}  // namespace harrowmint::testing
