#pragma once

// The few calls that differ between macOS and the Linux machines the launcher
// is built and tested on. platform_macos.cc uses the system's own calls;
// platform_linux.cc stands in for them. CMake compiles exactly one.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint::platform {

inline constexpr size_t kExecutablePathBufferBytes = 1025;  // 1024 bytes and a NUL

// The path of the running executable as the system reports it, NUL-terminated
// in buffer. It need not be canonical. "NameTooLong" when it does not fit.
Status executablePath(char (&buffer)[kExecutablePathBufferBytes]);

// The process-wide lock taken around every line written to standard error.
void lockStandardError();
void unlockStandardError();

// Swaps what first and second name, both of which must exist, in one atomic
// step: at no moment is either path missing (the launcher's swap of the
// bundles, the packing tool's replacement of OUTPUT). renameat2 with
// RENAME_EXCHANGE on Linux, renamex_np with RENAME_SWAP on macOS. Both paths
// are checked with toPathBuffer first ("NameTooLong", "BadPathName").
// "NotSupported" when the system or the file system cannot exchange (EINVAL,
// ENOSYS, ENOTSUP), so that the caller can fall back to plain renames; any
// other failure by the rename table.
Status exchangePaths(std::string_view first, std::string_view second);

// Advice for a large block of private pages (page-aligned, as allocatePages
// gives) that the process keeps until it ends: a child process gets no copy
// of it, so fork need not duplicate its part of the page table (the
// launcher's child only starts another program). MADV_DONTFORK on Linux,
// minherit VM_INHERIT_NONE on macOS. A system may lack or refuse the advice;
// that changes speed only, so no error is named, and the block stays usable
// in this process as before. An empty block is left alone.
void adviseLargeBlock(std::span<char> block);

// The names of the extended attributes of the entry at path, its own and not
// a final symbolic link's target, into buffer as the system lists them: each
// name followed by a NUL. Returns the bytes of the list; with an empty
// buffer, at least the bytes it needs. listxattr with XATTR_NOFOLLOW on
// macOS; on Linux llistxattr, of which only the user namespace is listed,
// each name without "user.", as macOS's one namespace would name it (the
// others have no counterpart on a Mac). path is checked with toPathBuffer first
// ("NameTooLong", "BadPathName"). Other errors by the extended-attribute
// table: "NotSupported" where the volume keeps none, "Overflow" when the
// list does not fit buffer, the path's errors.
Result<size_t> listExtendedAttributes(std::string_view path, std::span<char> buffer);

// Makes the calling process, a child just forked, end (SIGKILL) as soon as
// its parent, whose id parent is, ends, however the parent ends: a helper
// process that does the parent's work never runs on without it. On Linux
// prctl PR_SET_PDEATHSIG; on macOS a thread of the child that waits on a
// kqueue for the parent's exit (EVFILT_PROC, NOTE_EXIT). A parent already
// gone ends the child at once. Errors: "SystemResources" when the watch
// cannot be set up, "Unexpected".
Status endWithParent(pid_t parent);

// What statfs says of the volume a path lies on: its file-system type
// (f_fstypename), the path it is mounted on (f_mntonname) and what is
// mounted there (f_mntfromname), copied into allocator's memory. They tell
// a bundle that macOS runs translocated (translocation.h).
struct VolumeNames {
  std::string_view fileSystemType;
  std::string_view mountedOn;
  std::string_view mountedFrom;
};

// The volume names of path on macOS; none when statfs fails or path does
// not pass toPathBuffer. The Linux stand-in always gives none: nothing there
// is translocated. "OutOfMemory" for the copies.
Result<std::optional<VolumeNames>> volumeNamesOf(Allocator& allocator, std::string_view path);

// The processors this process may run on, at least 1: on Linux those of its
// CPU affinity mask (sched_getaffinity, as nproc counts them; a container
// or taskset may allow fewer than the machine has), else the online ones;
// on macOS, which binds no process to processors, the online ones
// (sysconf _SC_NPROCESSORS_ONLN).
unsigned usableProcessorCount();

}  // namespace harrowmint::platform
