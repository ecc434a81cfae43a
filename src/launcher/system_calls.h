#pragma once

// The one place where the launcher talks to the file system. Every wrapper
// copies its paths into a 1024-byte buffer first (so a path of 1024 bytes or
// more is "NameTooLong" before any system call), opens with close-on-exec,
// repeats calls interrupted by a signal where its table says so, and turns
// errno into an ErrorName by that operation's own table.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "launcher/result.h"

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

// errno to name, one table per operation. Codes a table does not list are
// "Unexpected"; EINTR never reaches these (the wrappers repeat the call).
ErrorName openErrorName(int code);
ErrorName readErrorName(int code);
ErrorName writeErrorName(int code);
ErrorName fileStatusErrorName(int code);
ErrorName pathStatusErrorName(int code);
ErrorName makeDirectoryErrorName(int code);
ErrorName removeErrorName(int code);
ErrorName symlinkErrorName(int code);
ErrorName realPathErrorName(int code);
ErrorName renameErrorName(int code);
ErrorName lockErrorName(int code);

// open/openat with O_CLOEXEC added; dir may be AT_FDCWD. Open table.
Result<int> openAt(int dir, std::string_view path, int flags, mode_t mode = 0);
Result<int> openForReading(int dir, std::string_view path);
// For reading, with O_NONBLOCK: neither the open nor a read waits, so a FIFO
// without a writer cannot hold the caller (a read then fails "WouldBlock" or
// ends the file). Regular files read as usual.
Result<int> openForReadingWithoutWaiting(int dir, std::string_view path);
// A directory for reading; with followLast false a final symbolic link is
// not followed and fails ("NotDir" on Linux, "SymLinkLoop" on macOS).
Result<int> openDirectoryAt(int dir, std::string_view path, bool followLast);
// Write-only, created with mode if missing, truncated if present.
Result<int> createFileAt(int dir, std::string_view path, mode_t mode);
void closeHandle(int fd);

// One read of at most 2^31 - 1 bytes; 0 means end of file. Read table.
Result<size_t> readSome(int fd, std::span<char> into);
// Reads until into is full or the file ends; returns the count.
Result<size_t> readFull(int fd, std::span<char> into);
// Writes every byte, continuing short writes. Write table.
Status writeAll(int fd, std::string_view bytes);

// fstat: status table for an open file.
Result<struct stat> fileStatus(int fd);
// fstatat: status table for a path.
Result<struct stat> pathStatusAt(int dir, std::string_view path, bool followLast);

// flock(LOCK_EX | LOCK_NB) on an open file or directory: the lock lasts until
// every descriptor of that open file is closed, at the latest when the
// process ends. Lock table: "WouldBlock" when another holds it,
// "FileLocksNotSupported", "SystemResources".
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
// realpath into out (1024 bytes); realpath table.
Result<std::string_view> realPath(std::string_view path, PathBuffer& out);

// readlinkat into buffer: the link's target as stored, not resolved. A target
// that fills the whole buffer may have been cut, so it is "NameTooLong".
// Errors: the path-status table, "NotLink" when path is no symbolic link.
Result<std::string_view> readLinkAt(int dir, std::string_view path, std::span<char> buffer);
// Whether fd refers to a terminal; any failure counts as no.
bool isTerminal(int fd);
// dup with close-on-exec; dup2 of from onto to (to keeps its number). Errors
// of both: "ProcessFdQuotaExceeded" for EMFILE, otherwise "Unexpected".
Result<int> duplicateHandle(int fd);
Status replaceHandle(int from, int to);

// One directory listing, in the order the system returns entries.
struct DirectoryEntry {
  std::string_view name;  // valid until the next call to next()
  unsigned char type;     // DT_DIR, DT_LNK, ... or DT_UNKNOWN
  ino_t inode;
};

class DirectoryListing {
 public:
  // Takes ownership of fd, a directory opened for reading. Any failure is
  // "Unexpected".
  static Result<DirectoryListing> fromHandle(int fd);
  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&& other) noexcept;
  DirectoryListing(const DirectoryListing&) = delete;
  ~DirectoryListing();

  // The next entry other than "." and ".."; nullopt at the end. Any failure
  // is "Unexpected".
  Result<std::optional<DirectoryEntry>> next();
  int handle() const;
  void close();

 private:
  explicit DirectoryListing(void* stream) : stream_(stream) {}
  void* stream_ = nullptr;  // DIR*
};

// Child processes. Nothing here allocates, so the calls that follow a fork
// are safe in the child.

// A pipe whose two ends are both close-on-exec.
struct PipeEnds {
  int readEnd = -1;
  int writeEnd = -1;
};

ErrorName pipeErrorName(int code);
ErrorName forkErrorName(int code);
ErrorName executeErrorName(int code);

// pipe, then FD_CLOEXEC on the read end, then on the write end. Errors: EMFILE
// "ProcessFdQuotaExceeded", ENFILE "SystemFdQuotaExceeded", any other pipe
// failure "Unexpected"; when a flag cannot be set both ends are closed and
// the error is "Unexpected".
Result<PipeEnds> makeCloseOnExecPipe();
// fork: the child's process id in the parent, 0 in the child. Errors: EAGAIN
// and ENOMEM "SystemResources", any other code "Unexpected".
Result<pid_t> forkProcess();
// execve of path, which must be NUL-terminated. Returns only when the program
// did not start, with the errno of the failure (for executeErrorName).
int executeProgram(const char* path, char* const* arguments, char* const* environment);
// _exit: no at-exit handler runs and nothing is flushed.
[[noreturn]] void endChildProcess(int status);
// exit: the process's at-exit handlers run.
[[noreturn]] void endProcess(int status);

// Advice for a large block of private pages (page-aligned, as allocatePages
// gives) that the process keeps until it ends: a child process gets no copy
// of it, so fork need not duplicate its part of the page table (the
// launcher's child only starts another program). MADV_DONTFORK on Linux,
// minherit VM_INHERIT_NONE on macOS. A system may lack or refuse the advice;
// that changes speed only, so no error is named, and the block stays usable
// in this process as before.
void adviseLargeBlock(std::span<char> block);

// Processes and signals, for the packing tool, which marks its working
// folders with its process id and removes them when it is interrupted.

pid_t currentProcessId();
// kill(pid, 0): whether a process with that id exists now. EPERM counts as
// yes (it belongs to another user). Errors: "InvalidArgument" for an id
// below 1, which would name a group of processes; "Unexpected" otherwise.
Result<bool> processExists(pid_t pid);
// sigaction: handler for signal, with SA_RESTART and the signals in
// alsoBlocked blocked while it runs. A signal that is ignored (a tool
// started under nohup) stays ignored, and the result is false. Errors:
// "InvalidArgument" for a signal that cannot be caught, "Unexpected".
Result<bool> catchSignalUnlessIgnored(int signal, void (*handler)(int), std::span<const int> alsoBlocked);
// The default action back for signal, then raise: the process ends by it,
// at once, or, inside a handler that has the signal blocked, as soon as the
// handler returns. Safe to call in a signal handler.
void raiseWithDefaultAction(int signal);

}  // namespace harrowmint
