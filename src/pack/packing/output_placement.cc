#include "pack/packing/output_placement.h"

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/platform.h"
#include "launcher/base/remove_tree.h"
#include "pack/system/file_operations.h"
#include "pack/system/hidden_sibling.h"
#include "pack/system/interruption.h"

namespace harrowmint::pack {

namespace {

// A hidden sibling name that nothing holds yet, for renaming an old OUTPUT aside.
Result<std::string> freeSiblingName(std::string_view parent, std::string_view base, std::string_view tag) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = hiddenSiblingPath(parent, base, tag, attempt);
    if (!pathExists(path)) return path;
  }
  return Failure{ErrorName::PathAlreadyExists};
}

void removeReplaced(const std::string& path, const OutputPlace& place, Diagnostics& diagnostics) {
  // Bounded after a signal: what is left waits, unlocked once this run
  // ends, for the next pack's clean-up.
  if (Status removed = removeTreeAt(path, removalTimeIsUp); !removed) {
    diagnostics.warn(
        withError("the old " + place.output + " was moved to " + path + " but could not be removed", removed.error()));
  }
}
}  // namespace

void removeAbandoned(const OutputPlace& place, Diagnostics& diagnostics, ToolReport& report) {
  // An old bundle set aside by a pack killed between its two renames is the
  // only copy while OUTPUT is missing, so it waits until OUTPUT is back.
  struct Kind {
    const char* tag;
    bool onlyBesideOutput;
  };
  for (Kind kind : {Kind{"partial", false}, Kind{"old", true}}) {
    if (kind.onlyBesideOutput && !pathExists(place.output)) continue;
    auto names = abandonedSiblings(place.outputParent, lastComponent(place.output), kind.tag);
    if (!names) {
      diagnostics.warn(
          withError("cannot look for working folders of earlier packs beside " + place.output, names.error()));
      continue;
    }
    if (names->empty()) continue;
    auto opened = openDirectoryAt(kCurrentDirectory, place.outputParent, true);
    if (!opened) continue;
    FileHandle parent(std::move(*opened));
    // Each is removed under the lock taken on it, so that no other pack's
    // clean-up works on it at the same time.
    for (const AbandonedSibling& abandoned : *names) {
      const std::string& name = abandoned.name;
      std::string path = place.outputParent + "/" + name;
      if (Status removed = removeTree(parent.get(), name); removed) {
        report.note("removed " + path + ", left by a pack that did not finish");
      } else {
        diagnostics.warn(withError(path + ", left by a pack that did not finish, cannot be removed", removed.error()));
      }
    }
  }
}

ToolOutcome putInPlace(const std::string& folder, const OutputPlace& place, Diagnostics& diagnostics) {
  const std::string& output = place.output;
  if (!place.replacing) {
    if (auto moved = renamePath(folder, output); !moved)
      return failedWith(output + ": cannot be put in place", moved.error());
    return {};
  }
  // The old bundle is this run's from here on: locked, it is never taken for
  // the leftover of a killed pack while it waits under a hidden name for its
  // removal; should this run end first, the next pack removes what is left.
  auto oldBundle = openDirectoryAt(kCurrentDirectory, output, false);
  FileHandle oldBundleLock = oldBundle ? std::move(*oldBundle) : FileHandle();
  if (oldBundleLock.get() >= 0) (void)lockExclusiveWithoutWaiting(oldBundleLock.get());
  // One exchange leaves OUTPUT in place at every moment, even if the pack is
  // killed; the working folder then holds the old bundle.
  Status exchanged = platform::exchangePaths(folder, output);
  if (exchanged) {
    removeReplaced(folder, place, diagnostics);
    return {};
  }
  if (exchanged.error() != ErrorName::NotSupported)
    return failedWith(output + ": cannot be replaced", exchanged.error());

  auto aside = freeSiblingName(place.outputParent, lastComponent(output), "old");
  if (!aside) return failedWith(output + ": cannot be replaced", aside.error());
  if (auto moved = renamePath(output, *aside); !moved)
    return failedWith(output + ": cannot be replaced", moved.error());
  if (auto moved = renamePath(folder, output); !moved) {
    (void)renamePath(*aside, output);
    return failedWith(output + ": cannot be put in place", moved.error());
  }
  removeReplaced(*aside, place, diagnostics);
  return {};
}

}  // namespace harrowmint::pack
