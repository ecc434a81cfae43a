#pragma once

// Hidden working folders beside a path: parent/.<base>.<tag>-<pid>-<n>. Each
// run holds a lock (flock) on the folders it works in for as long as it
// runs; the system lets the lock go when the run ends, however it ends. A
// later run tells a folder whose maker is still at work from one left by a
// run that was killed by that lock alone: process ids say nothing, since
// they repeat across PID namespaces and machines that share a folder.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"

namespace harrowmint::pack {

// parent/.<base>.<tag>-<pid>-<number> with this process's id; nothing is made.
std::string hiddenSiblingPath(std::string_view parent, std::string_view base, std::string_view tag, int number);

// A working folder and the lock its run holds on it.
struct HiddenSibling {
  std::string path;
  FileHandle lock;  // the folder, open and locked; invalid where the volume keeps no locks
};

// Makes a new folder parent/.<base>.<tag>-<pid>-<n> (mode 0755), pid this
// process's id and n the first number that is free, locked before it is
// handed out: a folder that another run's clean-up took between its making
// and its locking is passed over for the next number. Errors: the
// create-a-directory table, the open table, the lock table other than
// "WouldBlock" and "FileLocksNotSupported".
Result<HiddenSibling> makeHiddenSibling(std::string_view parent, std::string_view base, std::string_view tag);

// The folder name in the open directory parent, open and locked (exclusive,
// not waiting), when it is a folder (no link followed) that no run holds;
// nullopt when a run holds it, when it is no folder or gone, or when the
// volume keeps no locks (then nobody can tell, and it is left alone).
// Errors: the open table, the lock table.
Result<std::optional<FileHandle>> lockIfAbandoned(int parent, std::string_view name);

// The maker's process id when name is ".<base>.<tag>-<pid>-<n>" with pid and
// n in plain decimal and pid from 1 to the largest pid_t; none otherwise.
std::optional<pid_t> hiddenSiblingMaker(std::string_view name, std::string_view base, std::string_view tag);

// A hidden sibling that no run holds, with the lock this run now holds on
// it, so that no other clean-up removes it at the same time.
struct AbandonedSibling {
  std::string name;
  FileHandle lock;
};

// The hidden siblings of base with tag in parent that no run holds, each
// locked by this run (lockIfAbandoned). Errors: the open table for parent,
// "Unexpected" for a listing failure.
Result<std::vector<AbandonedSibling>> abandonedSiblings(std::string_view parent, std::string_view base,
                                                        std::string_view tag);

}  // namespace harrowmint::pack
