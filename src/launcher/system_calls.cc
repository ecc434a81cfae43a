/*
 * Wraps the POSIX calls so that a failure comes back as an ErrorName instead of errno. Paths given
 * as string views first pass through toPathBuffer, which makes them C strings, and the result of
 * the call then goes through an error table for that kind of call. The tables differ because one
 * code can mean different things: EBUSY is DeviceBusy for an open but FileBusy for a removal.
 * Opens, reads, writes, locks and dup2 are repeated when a signal interrupts them. Descriptors are
 * returned as plain numbers that the caller must close, while DirectoryListing owns its stream.
 */
#include "launcher/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach/vm_inherit.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace harrowmint {

namespace {
constexpr size_t kMaxTransfer = 2147483647;  // 2^31 - 1, the most one read or write asks for

Failure failWith(ErrorName name) { return Failure{name}; }
}  // namespace

// Both checks come before the copy, so out is untouched on failure. A zero byte inside the path is
// refused because the system would stop reading there and act on a different, shorter path. An
// empty path passes and is left for the system call to judge.
Status toPathBuffer(std::string_view path, PathBuffer& out) {
  if (path.size() > kMaxPathBytes) return failWith(ErrorName::NameTooLong);
  if (path.find('\0') != std::string_view::npos) return failWith(ErrorName::BadPathName);
  std::memcpy(out.bytes, path.data(), path.size());
  out.bytes[path.size()] = '\0';
  return {};
}

ErrorName openErrorName(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return ErrorName::AccessDenied;
    case ENOENT: return ErrorName::FileNotFound;
    case ENOMEM: return ErrorName::SystemResources;
    case EBUSY: return ErrorName::DeviceBusy;
    case EEXIST: return ErrorName::PathAlreadyExists;
    case ENODEV: return ErrorName::NoDevice;
    case ENOTDIR: return ErrorName::NotDir;
    case EISDIR: return ErrorName::IsDir;
    case ENFILE: return ErrorName::SystemFdQuotaExceeded;
    case EMFILE: return ErrorName::ProcessFdQuotaExceeded;
    case ETXTBSY: return ErrorName::FileBusy;
    case EFBIG:
    case EOVERFLOW: return ErrorName::FileTooBig;
    case ENOSPC: return ErrorName::NoSpaceLeft;
    case EAGAIN: return ErrorName::WouldBlock;
    case ENOTSUP: return ErrorName::FileLocksNotSupported;
    // O_NOFOLLOW also gives ELOOP when the last component is a link, so this need not mean a real
    // loop.
    case ELOOP: return ErrorName::SymLinkLoop;
    case ENAMETOOLONG: return ErrorName::NameTooLong;
    default: return ErrorName::Unexpected;
  }
}

ErrorName readErrorName(int code) {
  switch (code) {
    case EIO: return ErrorName::InputOutput;
    case EBADF: return ErrorName::NotOpenForReading;
    case ENOMEM:
    case ENOBUFS: return ErrorName::SystemResources;
    // A directory can be opened for reading, so the mistake may show only at the first read.
    case EISDIR: return ErrorName::IsDir;
    // Possible on a descriptor from openForReadingWithoutWaiting, which stays non-blocking after
    // the open.
    case EAGAIN: return ErrorName::WouldBlock;
    case ECONNRESET: return ErrorName::ConnectionResetByPeer;
    case ENOTCONN: return ErrorName::SocketNotConnected;
    case ETIMEDOUT: return ErrorName::ConnectionTimedOut;
    default: return ErrorName::Unexpected;
  }
}

ErrorName writeErrorName(int code) {
  switch (code) {
    case EPERM: return ErrorName::AccessDenied;
    case EIO: return ErrorName::InputOutput;
    case EBADF: return ErrorName::NotOpenForWriting;
    case EBUSY: return ErrorName::DeviceBusy;
    case EINVAL: return ErrorName::InvalidArgument;
    case EFBIG: return ErrorName::FileTooBig;
    case ENOSPC: return ErrorName::NoSpaceLeft;
    // Seen only while SIGPIPE does not kill the process, which is why launcherMain installs its
    // handler first.
    case EPIPE: return ErrorName::BrokenPipe;
    case EAGAIN: return ErrorName::WouldBlock;
    case ECONNRESET: return ErrorName::ConnectionResetByPeer;
    case EDQUOT: return ErrorName::DiskQuota;
    default: return ErrorName::Unexpected;
  }
}

// fstat takes no path, so the table has no entries for missing names or links.
ErrorName fileStatusErrorName(int code) {
  switch (code) {
    case EACCES: return ErrorName::AccessDenied;
    case ENOMEM: return ErrorName::SystemResources;
    default: return ErrorName::Unexpected;
  }
}

ErrorName pathStatusErrorName(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return ErrorName::AccessDenied;
    // Unlike the open table, this one joins ENOTDIR to ENOENT: if a is a plain file, nothing
    // exists at a/b. readLinkAt uses this table too.
    case ENOENT:
    case ENOTDIR: return ErrorName::FileNotFound;
    case ENOMEM: return ErrorName::SystemResources;
    case ELOOP: return ErrorName::SymLinkLoop;
    case ENAMETOOLONG: return ErrorName::NameTooLong;
    default: return ErrorName::Unexpected;
  }
}

ErrorName makeDirectoryErrorName(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return ErrorName::AccessDenied;
    case ENOENT:
    case ENOTCONN: return ErrorName::FileNotFound;
    case ENOMEM: return ErrorName::SystemResources;
    // Any existing entry gives this, even a file or a dangling link, so it does not prove that a
    // directory is there.
    case EEXIST: return ErrorName::PathAlreadyExists;
    case ENOTDIR: return ErrorName::NotDir;
    case ENOSPC: return ErrorName::NoSpaceLeft;
    case EROFS: return ErrorName::ReadOnlyFileSystem;
    case EMLINK: return ErrorName::LinkQuotaExceeded;
    case ELOOP: return ErrorName::SymLinkLoop;
    case ENAMETOOLONG: return ErrorName::NameTooLong;
    case EDQUOT: return ErrorName::DiskQuota;
    default: return ErrorName::Unexpected;
  }
}

ErrorName removeErrorName(int code) {
  switch (code) {
    // Unlinking a directory without AT_REMOVEDIR gives EPERM on macOS and EISDIR on Linux, so the
    // same mistake is AccessDenied on one and IsDir on the other.
    case EPERM:
    case EACCES: return ErrorName::AccessDenied;
    case ENOENT: return ErrorName::FileNotFound;
    case EIO: return ErrorName::FileSystem;
    case ENOMEM: return ErrorName::SystemResources;
    case EBUSY: return ErrorName::FileBusy;
    // POSIX lets a system report a directory that still has entries with either code.
    case EEXIST:
    case ENOTEMPTY: return ErrorName::DirNotEmpty;
    case ENOTDIR: return ErrorName::NotDir;
    case EISDIR: return ErrorName::IsDir;
    case EROFS: return ErrorName::ReadOnlyFileSystem;
    case ELOOP: return ErrorName::SymLinkLoop;
    case ENAMETOOLONG: return ErrorName::NameTooLong;
    default: return ErrorName::Unexpected;
  }
}

ErrorName symlinkErrorName(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return ErrorName::AccessDenied;
    // This concerns the folder that is to hold the link, or an empty target. A target that does
    // not exist is no error.
    case ENOENT: return ErrorName::FileNotFound;
    case EIO: return ErrorName::FileSystem;
    case ENOMEM: return ErrorName::SystemResources;
    case EEXIST: return ErrorName::PathAlreadyExists;
    case ENOTDIR: return ErrorName::NotDir;
    case ENOSPC: return ErrorName::NoSpaceLeft;
    case EROFS: return ErrorName::ReadOnlyFileSystem;
    case ELOOP: return ErrorName::SymLinkLoop;
    case ENAMETOOLONG: return ErrorName::NameTooLong;
    case EDQUOT: return ErrorName::DiskQuota;
    default: return ErrorName::Unexpected;
  }
}

ErrorName realPathErrorName(int code) {
  switch (code) {
    case EACCES: return ErrorName::AccessDenied;
    case ENOENT: return ErrorName::FileNotFound;
    case EIO: return ErrorName::InputOutput;
    case ENAMETOOLONG: return ErrorName::NameTooLong;
    case ENOTDIR: return ErrorName::NotDir;
    case ENOTSUP: return ErrorName::NotSupported;
    case ELOOP: return ErrorName::SymLinkLoop;
    default: return ErrorName::Unexpected;
  }
}

// The unsupported codes are tested before the switch because two case labels of equal value would
// not compile on Linux.
ErrorName lockErrorName(int code) {
  // ENOTSUP and EOPNOTSUPP are one code on Linux and two on macOS, where a
  // volume without locks may give either.
  if (code == ENOTSUP || code == EOPNOTSUPP) return ErrorName::FileLocksNotSupported;
  switch (code) {
    // Another open of the file holds the lock.
    case EWOULDBLOCK: return ErrorName::WouldBlock;
    case ENOLCK: return ErrorName::SystemResources;
    default: return ErrorName::Unexpected;
  }
}

ErrorName renameErrorName(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return ErrorName::AccessDenied;
    case ENOENT: return ErrorName::FileNotFound;
    case ENOMEM: return ErrorName::SystemResources;
    case EBUSY: return ErrorName::FileBusy;
    // Comes when the new path is a directory with entries. An existing file, or an empty directory
    // when a directory is moved, is replaced without an error.
    case EEXIST:
    case ENOTEMPTY: return ErrorName::PathAlreadyExists;
    case EXDEV: return ErrorName::RenameAcrossMountPoints;
    case ENOTDIR: return ErrorName::NotDir;
    case EISDIR: return ErrorName::IsDir;
    case ENOSPC: return ErrorName::NoSpaceLeft;
    case EROFS: return ErrorName::ReadOnlyFileSystem;
    case EMLINK: return ErrorName::LinkQuotaExceeded;
    case ELOOP: return ErrorName::SymLinkLoop;
    case ENAMETOOLONG: return ErrorName::NameTooLong;
    case EDQUOT: return ErrorName::DiskQuota;
    default: return ErrorName::Unexpected;
  }
}

// All opens here pass through this function, so each descriptor gets O_CLOEXEC and is not
// inherited by a program started later. An absolute path ignores dir, and mode counts only when
// the flags create a file.
Result<int> openAt(int dir, std::string_view path, int flags, mode_t mode) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied.failure();
  for (;;) {
    int fd = ::openat(dir, buffer.bytes, flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return failWith(openErrorName(errno));
  }
}

// O_NOCTTY keeps a terminal device opened by this path from becoming the controlling terminal.
Result<int> openForReading(int dir, std::string_view path) {
  return openAt(dir, path, O_RDONLY | O_NOCTTY);
}

// Without O_NONBLOCK, opening a named pipe would wait until some process opened it for writing.
Result<int> openForReadingWithoutWaiting(int dir, std::string_view path) {
  return openAt(dir, path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
}

// With followLast false a link as the last component makes the open fail. Links earlier in the
// path are still followed.
Result<int> openDirectoryAt(int dir, std::string_view path, bool followLast) {
  return openAt(dir, path, O_RDONLY | O_DIRECTORY | (followLast ? 0 : O_NOFOLLOW));
}

// An existing file is emptied and keeps its permissions. The mode applies only to a new file, less
// the process's umask.
Result<int> createFileAt(int dir, std::string_view path, mode_t mode) {
  return openAt(dir, path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, mode);
}

// A negative number is accepted and does nothing, so a handle that was never opened can be passed.
void closeHandle(int fd) {
  // The result is not looked at: after close the descriptor is gone either way.
  if (fd >= 0) ::close(fd);
}

// A result of 0 means the end of the file, or that into was empty. Fewer bytes than asked for is
// normal and does not mean the end.
Result<size_t> readSome(int fd, std::span<char> into) {
  // macOS refuses a count above this limit, so a 3 GiB span asks for 2147483647 bytes first and
  // readFull returns for the rest.
  size_t ask = into.size() < kMaxTransfer ? into.size() : kMaxTransfer;
  for (;;) {
    ssize_t count = ::read(fd, into.data(), ask);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return failWith(readErrorName(errno));
  }
}

// Reads until into is full or the file ends, so a short total means the end was reached. With a
// 10-byte span and a 6-byte file, readSome gives 6, then 0, and the result is 6. After an error
// the count is lost, though into may already hold some bytes.
Result<size_t> readFull(int fd, std::span<char> into) {
  size_t total = 0;
  while (total < into.size()) {
    auto count = readSome(fd, into.subspan(total));
    if (!count) return count.failure();
    if (*count == 0) break;
    total += *count;
  }
  return total;
}

// On failure part of the bytes may already be written, and the caller is not told how many. Empty
// input succeeds without a system call.
Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t ask = bytes.size() < kMaxTransfer ? bytes.size() : kMaxTransfer;
    ssize_t count = ::write(fd, bytes.data(), ask);
    if (count < 0) {
      if (errno == EINTR) continue;
      return failWith(writeErrorName(errno));
    }
    // A write that takes nothing would make this loop spin for ever.
    if (count == 0) return failWith(ErrorName::Unexpected);
    // A write may take only part: after 4 of 10 bytes, the loop goes on with the other 6.
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return {};
}

Result<struct stat> fileStatus(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return failWith(fileStatusErrorName(errno));
  return status;
}

// With followLast false the status is that of the link itself. With true, a link whose target is
// gone gives FileNotFound.
Result<struct stat> pathStatusAt(int dir, std::string_view path, bool followLast) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied.failure();
  struct stat status;
  if (::fstatat(dir, buffer.bytes, &status, followLast ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return failWith(pathStatusErrorName(errno));
  }
  return status;
}

// Creates the last component only; its parent must exist. The umask is taken off mode.
Status makeDirectoryAt(int dir, std::string_view path, mode_t mode) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied;
  if (::mkdirat(dir, buffer.bytes, mode) != 0) return failWith(makeDirectoryErrorName(errno));
  return {};
}

// The caller must know the kind of entry: directory true removes only an empty directory, and
// false is right for files and for links, even links to directories.
Status removeAt(int dir, std::string_view path, bool directory) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied;
  if (::unlinkat(dir, buffer.bytes, directory ? AT_REMOVEDIR : 0) != 0) {
    return failWith(removeErrorName(errno));
  }
  return {};
}

// The target is stored as text and not looked up. If relative, it is later resolved from the
// folder that holds the link, which need not be dir.
Status symlinkAt(std::string_view target, int dir, std::string_view path) {
  PathBuffer targetBuffer;
  if (auto copied = toPathBuffer(target, targetBuffer); !copied) return copied;
  PathBuffer pathBuffer;
  if (auto copied = toPathBuffer(path, pathBuffer); !copied) return copied;
  if (::symlinkat(targetBuffer.bytes, dir, pathBuffer.bytes) != 0) {
    return failWith(symlinkErrorName(errno));
  }
  return {};
}

// An flock lock belongs to the open file, not to the number: duplicates and a forked child share
// it, and it ends when the last of them is closed. LOCK_NB turns waiting for another holder into
// WouldBlock.
Status lockExclusiveWithoutWaiting(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EINTR) return failWith(lockErrorName(errno));
  }
}

// Relative paths start from the working directory. Both must lie on one volume, otherwise the
// result is RenameAcrossMountPoints.
Status renamePath(std::string_view oldPath, std::string_view newPath) {
  PathBuffer oldBuffer;
  if (auto copied = toPathBuffer(oldPath, oldBuffer); !copied) return copied;
  PathBuffer newBuffer;
  if (auto copied = toPathBuffer(newPath, newBuffer); !copied) return copied;
  if (::rename(oldBuffer.bytes, newBuffer.bytes) != 0) return failWith(renameErrorName(errno));
  return {};
}

// The result is a view into out, so out must outlive it. The path must exist, since realpath
// resolves it on disk.
Result<std::string_view> realPath(std::string_view path, PathBuffer& out) {
  PathBuffer in;
  if (auto copied = toPathBuffer(path, in); !copied) return copied.failure();
  // realpath writes at most PATH_MAX bytes; give it room of that size and
  // refuse what does not fit the 1024-byte result.
  char resolved[PATH_MAX > 1024 ? PATH_MAX : 1024];
  if (::realpath(in.bytes, resolved) == nullptr) return failWith(realPathErrorName(errno));
  size_t length = std::strlen(resolved);
  if (length > kMaxPathBytes) return failWith(ErrorName::NameTooLong);
  // The extra byte copies the terminating zero, so out also works as a C string.
  std::memcpy(out.bytes, resolved, length + 1);
  return std::string_view(out.bytes, length);
}

// The result is a view into buffer with no terminating zero.
Result<std::string_view> readLinkAt(int dir, std::string_view path, std::span<char> buffer) {
  PathBuffer pathBuffer;
  if (auto copied = toPathBuffer(path, pathBuffer); !copied) return copied.failure();
  ssize_t length = ::readlinkat(dir, pathBuffer.bytes, buffer.data(), buffer.size());
  if (length < 0) {
    // Handled before the shared table, where EINVAL would become Unexpected and hide that the
    // entry is simply no link.
    if (errno == EINVAL) return failWith(ErrorName::NotLink);
    return failWith(pathStatusErrorName(errno));
  }
  // readlinkat cuts a long target silently, so a full buffer counts as too long: 8 bytes can
  // accept a target of at most 7.
  if (static_cast<size_t>(length) >= buffer.size()) return failWith(ErrorName::NameTooLong);
  return std::string_view(buffer.data(), static_cast<size_t>(length));
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

// The copy gets the lowest free number and is close-on-exec, which plain dup would not set. It
// shares the file position with fd.
Result<int> duplicateHandle(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return failWith(errno == EMFILE ? ErrorName::ProcessFdQuotaExceeded : ErrorName::Unexpected);
  return copy;
}

// Whatever was open at to is closed first, and from stays open. The new to is not close-on-exec,
// so it survives an exec, unless from equals to, when dup2 changes nothing.
Status replaceHandle(int from, int to) {
  for (;;) {
    if (::dup2(from, to) >= 0) return {};
    if (errno == EINTR) continue;
    return failWith(errno == EMFILE ? ErrorName::ProcessFdQuotaExceeded : ErrorName::Unexpected);
  }
}

// Takes over fd in both outcomes: the listing closes it later, or it is closed here on failure.
// The caller must not close it again.
Result<DirectoryListing> DirectoryListing::fromHandle(int fd) {
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    closeHandle(fd);
    return failWith(ErrorName::Unexpected);
  }
  return DirectoryListing(stream);
}

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept : stream_(other.stream_) {
  // Emptying the source leaves one owner, so closedir runs once for each stream.
  other.stream_ = nullptr;
}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  // Without this test, moving a listing onto itself would close the stream it is about to keep.
  if (this != &other) {
    close();
    stream_ = other.stream_;
    other.stream_ = nullptr;
  }
  return *this;
}

DirectoryListing::~DirectoryListing() { close(); }

void DirectoryListing::close() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
  stream_ = nullptr;
}

// The descriptor is only lent: it belongs to the stream and must not be closed by the caller. The
// listing must still be open.
int DirectoryListing::handle() const { return ::dirfd(static_cast<DIR*>(stream_)); }

Result<std::optional<DirectoryEntry>> DirectoryListing::next() {
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. A
    // value left by an earlier call would make a normal end look like an error.
    errno = 0;
    struct dirent* entry = ::readdir(static_cast<DIR*>(stream_));
    if (entry == nullptr) {
      if (errno != 0) return failWith(ErrorName::Unexpected);
      return std::optional<DirectoryEntry>();
    }
    // This views the stream's own record, which a later readdir may overwrite.
    std::string_view name(entry->d_name);
    // Returning "." or ".." would send a caller that descends into directories round in circles or
    // upwards. An inode number of 0 marks an unused slot.
    if (name == "." || name == ".." || entry->d_ino == 0) continue;
    // Some file systems do not fill in d_type, so it may be DT_UNKNOWN.
    return std::optional<DirectoryEntry>(DirectoryEntry{name, entry->d_type, entry->d_ino});
  }
}

ErrorName pipeErrorName(int code) {
  switch (code) {
    case EMFILE: return ErrorName::ProcessFdQuotaExceeded;
    case ENFILE: return ErrorName::SystemFdQuotaExceeded;
    default: return ErrorName::Unexpected;
  }
}

ErrorName forkErrorName(int code) {
  switch (code) {
    // Here EAGAIN means that a process limit was reached, so it is not reported as WouldBlock.
    case EAGAIN:
    case ENOMEM: return ErrorName::SystemResources;
    default: return ErrorName::Unexpected;
  }
}

ErrorName executeErrorName(int code) {
  switch (code) {
    case ENOENT: return ErrorName::FileNotFound;
    case ENOTDIR: return ErrorName::NotDir;
    case EACCES:
    case EPERM: return ErrorName::AccessDenied;
    case EIO:
    case ELOOP: return ErrorName::FileSystem;
    // The arguments and environment together are larger than the system allows.
    case E2BIG:
    case ENOMEM: return ErrorName::SystemResources;
    // The file was found but is not a program this system can run. The codes under #ifdef count
    // only where the platform defines them.
    case ENOEXEC:
    case EINVAL:
#ifdef EBADEXEC
    case EBADEXEC:
#endif
#ifdef EBADARCH
    case EBADARCH:
#endif
      return ErrorName::InvalidExe;
    case EISDIR: return ErrorName::IsDir;
    case ENFILE: return ErrorName::SystemFdQuotaExceeded;
    case EMFILE: return ErrorName::ProcessFdQuotaExceeded;
    case ETXTBSY: return ErrorName::FileBusy;
    case ENAMETOOLONG: return ErrorName::NameTooLong;
    default: return ErrorName::Unexpected;
  }
}

namespace {
// The old flags are read first so that the others are kept. If that read fails, its -1 is not
// written back as flags.
bool setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}
}  // namespace

Result<PipeEnds> makeCloseOnExecPipe() {
  // pipe and then fcntl rather than pipe2, which macOS lacks. The launcher has
  // one thread, so no exec can slip in between the two.
  int ends[2];
  if (::pipe(ends) != 0) return failWith(pipeErrorName(errno));
  // If either end cannot be marked, both are closed, so a failure leaves the caller nothing to
  // clean up.
  if (!setCloseOnExec(ends[0]) || !setCloseOnExec(ends[1])) {
    closeHandle(ends[0]);
    closeHandle(ends[1]);
    return failWith(ErrorName::Unexpected);
  }
  // pipe puts the read end first and the write end second.
  return PipeEnds{ends[0], ends[1]};
}

// On success this returns in both processes: the value is 0 in the child and the child's id in the
// parent.
Result<pid_t> forkProcess() {
  pid_t child = ::fork();
  if (child < 0) return failWith(forkErrorName(errno));
  return child;
}

// Returns only when the exec failed, with the raw code that executeErrorName can name. It takes
// ready C strings, so the child needs no copying or allocation after the fork. Both arrays must
// end with a null pointer.
int executeProgram(const char* path, char* const* arguments, char* const* environment) {
  ::execve(path, arguments, environment);
  return errno;
}

// _exit skips exit handlers and the flushing of stdio buffers, which the child has only as copies
// of its parent's.
void endChildProcess(int status) { ::_exit(status); }

// exit runs the exit handlers but no destructors of objects in open frames, which runLocatedBundle
// counts on.
void endProcess(int status) { std::exit(status); }

// Leaves the block out of a later fork's child, which saves work for a large block, but the child
// must not touch that memory. The results are ignored: if the call fails, the block is inherited
// as usual.
void adviseLargeBlock(std::span<char> block) {
  if (block.empty()) return;
#if defined(MADV_DONTFORK)
  ::madvise(block.data(), block.size(), MADV_DONTFORK);
#elif defined(__APPLE__)
  ::minherit(block.data(), block.size(), VM_INHERIT_NONE);
#endif
}

pid_t currentProcessId() { return ::getpid(); }

Result<bool> processExists(pid_t pid) {
  // kill gives 0 and negative numbers a group meaning, so the answer would not be about one
  // process.
  if (pid < 1) return failWith(ErrorName::InvalidArgument);
  // Signal 0 delivers nothing and only checks. A process that has ended but was not yet waited for
  // still counts as existing.
  if (::kill(pid, 0) == 0) return true;
  if (errno == ESRCH) return false;
  // The process exists but this user may not signal it.
  if (errno == EPERM) return true;
  return failWith(ErrorName::Unexpected);
}

// Returns true when the handler was installed and false when the signal was ignored and stays so,
// as under nohup. The current action must therefore be read before it is replaced.
Result<bool> catchSignalUnlessIgnored(int signal, void (*handler)(int), std::span<const int> alsoBlocked) {
  struct sigaction current;
  if (::sigaction(signal, nullptr, &current) != 0) {
    return failWith(errno == EINVAL ? ErrorName::InvalidArgument : ErrorName::Unexpected);
  }
  if (current.sa_handler == SIG_IGN) return false;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // These signals wait while the handler runs, so their handlers cannot interrupt it. The caught
  // signal itself is held back without being listed.
  for (int other : alsoBlocked) sigaddset(&action.sa_mask, other);
  // Lets many interrupted system calls continue by themselves instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal, &action, nullptr) != 0) {
    return failWith(errno == EINVAL ? ErrorName::InvalidArgument : ErrorName::Unexpected);
  }
  return true;
}

// Lets the process end as if it had never caught the signal, so its parent sees the signal as the
// cause. The default action must be set before the raise, or the handler would run again. Called
// inside that signal's handler, the raise takes effect once the handler returns, because the
// signal is blocked until then.
void raiseWithDefaultAction(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

}  // namespace harrowmint
