#pragma once

// The one place where the launcher talks to the file system. Every wrapper
// copies its paths into a 1024-byte buffer first (so a path of 1024 bytes or
// more is "NameTooLong" before any system call), opens with close-on-exec,
// repeats calls interrupted by a signal where its table says so, and turns
// errno into an ErrorName by that operation's own table (errno_tables.h).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"

namespace harrowmint {

inline constexpr size_t kMaxPathBytes = 1023;
// Paths relative to the process's current directory.
inline constexpr int kCurrentDirectory = AT_FDCWD;

// A path as the system wants it: at most 1023 bytes and a terminating NUL.
struct PathBuffer {
  char bytes[kMaxPathBytes + 1];
};

// "NameTooLong" for 1024 bytes or more. A path holding a NUL byte would reach
// the system cut short and name something else, so it is "BadPathName".
Status toPathBuffer(std::string_view path, PathBuffer& out);

// open/openat with O_CLOEXEC added; dir may be AT_FDCWD. Open table. Every
// open hands its descriptor to a FileHandle: a caller that keeps one until
// the process ends says so with release().
Result<FileHandle> openAt(int dir, std::string_view path, int flags, mode_t mode = 0);
Result<FileHandle> openForReading(int dir, std::string_view path);
// For reading, with O_NONBLOCK: neither the open nor a read waits, so a FIFO
// without a writer cannot hold the caller (a read then fails "WouldBlock" or
// ends the file). Regular files read as usual.
Result<FileHandle> openForReadingWithoutWaiting(int dir, std::string_view path);
// For reading, opened with O_NONBLOCK so that the open does not wait for a
// FIFO's writer, then with O_NONBLOCK cleared, so that reads wait for data
// as they do for any slow file: a FIFO with a writer is read whole, one
// without a writer reads 0 bytes at once (its end). Errors: the open table,
// "Unexpected" when the flag cannot be cleared.
Result<FileHandle> openForReadingWithoutWaitingToOpen(int dir, std::string_view path);
// A directory for reading; with followLast false a final symbolic link is
// not followed and fails ("NotDir" on Linux, "SymLinkLoop" on macOS).
Result<FileHandle> openDirectoryAt(int dir, std::string_view path, bool followLast);
// Write-only, created with mode if missing, truncated if present.
Result<FileHandle> createFileAt(int dir, std::string_view path, mode_t mode);

// One read of at most 2^31 - 1 bytes; 0 means end of file. Read table.
Result<size_t> readSome(int fd, std::span<char> into);
// Reads until into is full or the file ends; returns the count.
Result<size_t> readFull(int fd, std::span<char> into);
// Writes every byte, continuing short writes. Write table; "Unexpected" for
// a write that takes no byte.
Status writeAll(int fd, std::string_view bytes);

// fstat: status table for an open file.
Result<struct stat> fileStatus(int fd);
// fstatat: status table for a path.
Result<struct stat> pathStatusAt(int dir, std::string_view path, bool followLast);

// statvfs: the bytes of the volume that path lies on that an unprivileged
// process may still take (f_bavail blocks of f_frsize bytes). Path-status
// table.
Result<uint64_t> availableBytesAt(std::string_view path);

// flock(LOCK_EX | LOCK_NB) on an open file or directory: the lock lasts until
// every descriptor of that open file is closed, at the latest when the
// process ends. Lock table: "WouldBlock" when another holds it,
// "FileLocksNotSupported" where the volume cannot lock (ENOTSUP, and the
// ENOLCK or EINVAL of network volumes).
Status lockExclusiveWithoutWaiting(int fd);

// mkdirat: create-a-directory table.
Status makeDirectoryAt(int dir, std::string_view path, mode_t mode);
// unlinkat, of a non-directory or (directory = true) an empty directory:
// remove table.
Status removeAt(int dir, std::string_view path, bool directory);
// symlinkat: the target is stored unchanged; it obeys the same 1023-byte limit.
Status symlinkAt(std::string_view target, int dir, std::string_view path);
// rename: rename table; both paths are checked for length first, old then new.
Status renamePath(std::string_view oldPath, std::string_view newPath);
// renameat, each name relative to its open directory: rename table.
Status renameAt(int oldDir, std::string_view oldPath, int newDir, std::string_view newPath);
// utimensat: the modification time of what is at path, a symbolic link
// itself rather than what it points to, set to seconds since 1970; its
// access time is left as it is. Errors: those of toPathBuffer, then the
// modification time table.
Status setModificationTime(std::string_view path, uint64_t seconds);
// The same for the entry name of the open directory dir, no link followed,
// and for the open file or directory fd (futimens).
Status setModificationTimeAt(int dir, std::string_view name, uint64_t seconds);
Status setModificationTimeOf(int fd, uint64_t seconds);
// realpath into out (1024 bytes); realpath table.
Result<std::string_view> realPath(std::string_view path, PathBuffer& out);

// readlinkat into buffer: the link's target as stored, not resolved. A target
// that fills the whole buffer may have been cut, so it is "NameTooLong".
// Errors: the path-status table, "NotLink" when path is no symbolic link.
Result<std::string_view> readLinkAt(int dir, std::string_view path, std::span<char> buffer);
// Opens /dev/null (for reading and writing, inherited by child processes)
// on each of the standard descriptors 0, 1 and 2 that is not open, lowest
// first, so that no later open takes a standard stream's number and gets the
// launcher's lines written into it. Where /dev/null cannot be opened, the
// root folder, read-only, fills the number instead; where neither opens (no
// /dev, a root that may not be read), the read end of a pipe whose write end
// is closed: it needs no file system, reads end at once and writes fail.
// Errors: the pipe table, when not even a pipe can be made; a number then
// stays closed and the caller must not go on.
Status fillClosedStandardDescriptors();
// Whether fd refers to a terminal; any failure counts as no.
bool isTerminal(int fd);
// dup with close-on-exec. Errors by the duplicate table:
// "ProcessFdQuotaExceeded" for EMFILE, otherwise "Unexpected".
Result<FileHandle> duplicateHandle(int fd);
// poll for reading: the index in fds of the first descriptor that can be
// read without blocking (data, its end, or an error there), or nullopt when
// timeoutMilliseconds passed first (a negative timeout waits without limit).
// A wait a signal interrupts starts again. Errors: the poll table.
Result<std::optional<size_t>> waitUntilReadable(std::span<const int> fds, int timeoutMilliseconds);

}  // namespace harrowmint
