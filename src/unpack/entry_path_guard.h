#pragma once

// Keeps every entry of an archive below the workspace. A full name is refused
// when it begins with "/", when one of its "/"-separated components is "..",
// or when a component below the workspace is an existing symbolic link
// (except the last component of a symbolic-link entry, which is replaced).
//
// Components are examined with fstatat without following links, one prefix at
// a time, but only those not already known: the guard remembers the last
// directory path that this run made or found to be real directories. Within
// one extraction a directory never turns into anything else (creating a link
// or a file over it fails, and nothing removes directories), so the memory
// stays true, and an archive that lists siblings together needs no
// examination at all for most entries.
//
// A regular file's own last component is left to the caller, which must open
// it without following a link (O_NOFOLLOW) and treat ELOOP as a refusal; that
// costs no extra system call. A file name that ends in "/", and any name whose
// last component is ".", has every component examined instead.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/base/file_calls.h"
#include "launcher/base/result.h"
#include "unpack/ustar_layout.h"

namespace harrowmint {

// What the examination established about the entry's directories.
struct GuardedName {
  // Every directory above the last component exists as a real directory,
  // so making the parent path would change nothing.
  bool parentKnown = false;
  // The same for the whole name (directory entries).
  bool wholeKnown = false;
};

class EntryPathGuard {
 public:
  // dir: the open workspace handle the entries are made relative to.
  explicit EntryPathGuard(int dir) : dir_(dir) {}
  EntryPathGuard(const EntryPathGuard&) = delete;
  EntryPathGuard& operator=(const EntryPathGuard&) = delete;

  // Errors: "BadPathName" for a refused name; "NameTooLong" for a name of
  // 1024 bytes or more; the path-status table for an examination that fails
  // other than by a missing component (a missing component ends the
  // examination: nothing below it exists).
  Result<GuardedName> check(std::string_view fullName, TarEntryKind kind);

  // After the parent (rememberParent) or the whole name (rememberWhole) of the
  // last checked entry was made or found to exist: those directories are real.
  void rememberParent() { remember(parentCount_); }
  void rememberWhole() { remember(componentCount_); }

  // The last checked name without empty and "." components ("./A//b/" is
  // "A/b"), as the file system resolves it below the workspace.
  std::string_view checkedName() const { return prefix(componentCount_); }
  // How many components that name has.
  size_t checkedComponents() const { return componentCount_; }

 private:
  // The first count components of the last checked name, "/" between them.
  std::string_view prefix(size_t count) const;
  void remember(size_t count);
  size_t knownComponents() const;

  int dir_;
  // The last checked name without empty and "." components.
  char name_[kMaxPathBytes + 1];
  uint16_t componentEnds_[kMaxPathBytes / 2 + 1];
  size_t componentCount_ = 0;
  size_t parentCount_ = 0;
  // A path of real directories below the workspace, in the same form.
  char known_[kMaxPathBytes + 1];
  size_t knownLength_ = 0;
};

}  // namespace harrowmint
