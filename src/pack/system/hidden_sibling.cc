/*
 * Makes working folders with hidden names beside a target and finds those whose maker is gone,
 * telling the two apart by an exclusive lock on the folder itself. makeHiddenSibling creates,
 * opens and locks a folder, then hands back its path with the handle that holds the lock.
 * abandonedSiblings lists the parent, picks names by their form and keeps the folders that
 * lockIfAbandoned could lock. A lock belongs to the open folder and not to its name, so both sides
 * lock first and only then check that the name still leads to that folder.
 */
#include "pack/system/hidden_sibling.h"

#include <sys/stat.h>

#include <limits>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/process_calls.h"

namespace harrowmint::pack {

namespace {
// Base "App" and tag "new" give ".App.new-"; making and recognising names both go through here, so
// the two cannot drift apart.
std::string prefixOf(std::string_view base, std::string_view tag) {
  return std::string(".").append(base).append(".").append(tag).append("-");
}

// Whether the open folder is still the entry name of dir, no link followed.
bool sameEntry(int folder, int dir, std::string_view name) {
  // A failed status on either side counts as a different folder, so callers never act on a name
  // they could not check.
  auto held = fileStatus(folder);
  auto named = pathStatusAt(dir, name, false);
  return held && named && held->st_dev == named->st_dev && held->st_ino == named->st_ino;
}

// Plain decimal, no sign, no leading zero, at most limit.
std::optional<uint64_t> decimal(std::string_view digits, uint64_t limit) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // value is at most limit before each step, and the limits passed here fit in 32 bits, so this
    // cannot overflow 64 bits before the check below.
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}
}  // namespace

// Process 412 with number 0 gives ".App.new-412-0" under parent; hiddenSiblingMaker takes this
// form apart, so change both together.
std::string hiddenSiblingPath(std::string_view parent, std::string_view base, std::string_view tag, int number) {
  return std::string(parent) + "/" + prefixOf(base, tag) + std::to_string(currentProcessId()) + "-" +
         std::to_string(number);
}

Result<HiddenSibling> makeHiddenSibling(std::string_view parent, std::string_view base, std::string_view tag) {
  for (int attempt = 0;; ++attempt) {
    std::string path = hiddenSiblingPath(parent, base, tag, attempt);
    Status made = makeDirectoryAt(kCurrentDirectory, path, 0755);
    if (!made) {
      // Only a taken name is worth another number; numbers 0 to 1000 are tried before the error
      // stands.
      if (made.error() != ErrorName::PathAlreadyExists || attempt >= 1000) return made.failure();
      continue;
    }
    auto opened = openDirectoryAt(kCurrentDirectory, path, false);
    if (!opened) {
      // Taken and removed by a clean-up at once: a fresh number.
      if (opened.error() == ErrorName::FileNotFound && attempt < 1000) continue;
      return opened.failure();
    }
    FileHandle folder(std::move(*opened));
    Status locked = lockExclusiveWithoutWaiting(folder.get());
    // Without locks the folder is still usable, but the handle is empty; lockIfAbandoned never
    // reports a folder on such a volume as abandoned.
    if (!locked && locked.error() == ErrorName::FileLocksNotSupported) return HiddenSibling{path, FileHandle()};
    if (!locked && locked.error() != ErrorName::WouldBlock) return locked.failure();
    // A clean-up that locked the empty folder first removes it; one that has
    // removed it already leaves this lock on a folder without a name.
    if (locked && sameEntry(folder.get(), kCurrentDirectory, path)) return HiddenSibling{path, std::move(folder)};
    if (attempt >= 1000) return Failure{ErrorName::PathAlreadyExists};
  }
}

Result<std::optional<FileHandle>> lockIfAbandoned(int parent, std::string_view name) {
  auto opened = openDirectoryAt(parent, name, false);
  if (!opened) {
    ErrorName error = opened.error();
    // Gone, not a folder or a symbolic link: nothing to clean up, so an empty result and not a
    // failure.
    if (error == ErrorName::FileNotFound || error == ErrorName::NotDir || error == ErrorName::SymLinkLoop) {
      return std::optional<FileHandle>();
    }
    return opened.failure();
  }
  FileHandle folder(std::move(*opened));
  Status locked = lockExclusiveWithoutWaiting(folder.get());
  if (!locked) {
    // A lock held elsewhere means the folder is in use; where locks are not supported nobody can
    // tell, so it is left alone.
    if (locked.error() == ErrorName::WouldBlock || locked.error() == ErrorName::FileLocksNotSupported) {
      return std::optional<FileHandle>();
    }
    return locked.failure();
  }
  // Locked, but perhaps a folder that has since left the name to another.
  if (!sameEntry(folder.get(), parent, name)) return std::optional<FileHandle>();
  return std::optional<FileHandle>(std::move(folder));
}

std::optional<pid_t> hiddenSiblingMaker(std::string_view name, std::string_view base, std::string_view tag) {
  std::string prefix = prefixOf(base, tag);
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The limit keeps the cast to pid_t below in range.
  auto pid = decimal(name.substr(0, dash), static_cast<uint64_t>(std::numeric_limits<pid_t>::max()));
  if (!pid || *pid == 0 || !decimal(name.substr(dash + 1), std::numeric_limits<uint32_t>::max())) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

Result<std::vector<AbandonedSibling>> abandonedSiblings(std::string_view parent, std::string_view base,
                                                        std::string_view tag) {
  auto handle = openDirectoryAt(kCurrentDirectory, parent, true);
  if (!handle) return handle.failure();
  auto listing = DirectoryListing::fromHandle(std::move(*handle));
  if (!listing) return listing.failure();
  std::vector<AbandonedSibling> found;
  for (;;) {
    auto next = listing->next();
    if (!next) return next.failure();
    if (!next->has_value()) break;
    if (!hiddenSiblingMaker((*next)->name, base, tag)) continue;
    // Opened relative to the listed folder's handle, so the entry is looked up in the very folder
    // being listed.
    auto lock = lockIfAbandoned(listing->handle(), (*next)->name);
    // One folder that cannot be looked at leaves the others to be looked at.
    if (!lock || !lock->has_value()) continue;
    // The handle travels with the name, keeping the folder locked while the caller deals with it.
    found.push_back({std::string((*next)->name), std::move(**lock)});
  }
  return found;
}

}  // namespace harrowmint::pack
