#include "launcher/base/file_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/base/errno_tables.h"

namespace harrowmint {

namespace {
constexpr size_t kMaxTransfer = 2147483647;  // 2^31 - 1, the most one read or write asks for

Failure failWith(ErrorName name) { return Failure{name}; }

// A call that a signal interrupted is made again, for every wrapped call
// alike: EINTR is in no table, and a signal handler set up by a library or
// a debugger attached to the process must not end a run with "Unexpected".
template <typename Call>
auto repeatedWhileInterrupted(Call call) {
  // Fits only calls that report failure as -1. errno is looked at only then, since a successful
  // call may leave an old value in it, and it is left untouched for the caller to translate.
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}
}  // namespace

Status toPathBuffer(std::string_view path, PathBuffer& out) {
  // This check must come before the copy: 1023 bytes fill indexes 0 to 1022 and leave index 1023
  // for the NUL.
  if (path.size() > kMaxPathBytes) return failWith(ErrorName::NameTooLong);
  if (path.find('\0') != std::string_view::npos) return failWith(ErrorName::BadPathName);
  std::memcpy(out.bytes, path.data(), path.size());
  out.bytes[path.size()] = '\0';
  return {};
}

Result<FileHandle> openAt(int dir, std::string_view path, int flags, mode_t mode) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied.failure();
  for (;;) {
    // The system uses mode only when flags ask for a file to be created, so the default of 0 does
    // not matter to plain opens.
    int fd = ::openat(dir, buffer.bytes, flags | O_CLOEXEC, mode);
    if (fd >= 0) return FileHandle(fd);
    if (errno != EINTR) return failWith(openErrorName(errno));
  }
}

// O_NOCTTY keeps a terminal device opened by path from becoming the controlling terminal of the
// process.
Result<FileHandle> openForReading(int dir, std::string_view path) { return openAt(dir, path, O_RDONLY | O_NOCTTY); }

Result<FileHandle> openForReadingWithoutWaiting(int dir, std::string_view path) {
  return openAt(dir, path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
}

Result<FileHandle> openForReadingWithoutWaitingToOpen(int dir, std::string_view path) {
  auto opened = openForReadingWithoutWaiting(dir, path);
  if (!opened) return opened;
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK is taken out. When that read fails, the -1 is never used as a set of flags.
  int flags = repeatedWhileInterrupted([&] { return ::fcntl(opened->get(), F_GETFL); });
  if (flags == -1 ||
      repeatedWhileInterrupted([&] { return ::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK); }) == -1) {
    return failWith(ErrorName::Unexpected);
  }
  return opened;
}

Result<FileHandle> openDirectoryAt(int dir, std::string_view path, bool followLast) {
  // O_DIRECTORY makes the open itself refuse anything but a directory, with no separate status
  // check that could go stale.
  return openAt(dir, path, O_RDONLY | O_DIRECTORY | (followLast ? 0 : O_NOFOLLOW));
}

Result<FileHandle> createFileAt(int dir, std::string_view path, mode_t mode) {
  // Truncation happens at the open, so the old content is gone even if no write follows. The umask
  // narrows mode, and a file that already exists keeps its own permissions.
  return openAt(dir, path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, mode);
}

Result<size_t> readSome(int fd, std::span<char> into) {
  // A larger span is clipped, not refused; the caller sees a short read and has to ask again for
  // the rest.
  size_t ask = into.size() < kMaxTransfer ? into.size() : kMaxTransfer;
  for (;;) {
    ssize_t count = ::read(fd, into.data(), ask);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return failWith(readErrorName(errno));
  }
}

Result<size_t> readFull(int fd, std::span<char> into) {
  size_t total = 0;
  while (total < into.size()) {
    auto count = readSome(fd, into.subspan(total));
    if (!count) return count.failure();
    // A short read is not the end, only a count of 0 is: for a span of 10, reads of 4, 3 and 0
    // return 7. The loop condition keeps an empty span from being read, where 0 would not mean the
    // end.
    if (*count == 0) break;
    total += *count;
  }
  return total;
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t ask = bytes.size() < kMaxTransfer ? bytes.size() : kMaxTransfer;
    ssize_t count = ::write(fd, bytes.data(), ask);
    if (count < 0) {
      if (errno == EINTR) continue;
      // Bytes taken by earlier rounds stay written, so a failure can leave part of the data in the
      // file.
      return failWith(writeErrorName(errno));
    }
    // A write that takes nothing would make this loop spin for ever.
    if (count == 0) return failWith(ErrorName::Unexpected);
    // If 6 of 10 bytes were taken, the next round offers the remaining 4.
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return {};
}

Result<struct stat> fileStatus(int fd) {
  struct stat status;
  if (repeatedWhileInterrupted([&] { return ::fstat(fd, &status); }) != 0) {
    return failWith(fileStatusErrorName(errno));
  }
  return status;
}

Result<struct stat> pathStatusAt(int dir, std::string_view path, bool followLast) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied.failure();
  struct stat status;
  int flags = followLast ? 0 : AT_SYMLINK_NOFOLLOW;
  if (repeatedWhileInterrupted([&] { return ::fstatat(dir, buffer.bytes, &status, flags); }) != 0) {
    return failWith(pathStatusErrorName(errno));
  }
  return status;
}

Result<uint64_t> availableBytesAt(std::string_view path) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied.failure();
  struct statvfs volume;
  if (repeatedWhileInterrupted([&] { return ::statvfs(buffer.bytes, &volume); }) != 0) {
    return failWith(pathStatusErrorName(errno));
  }
  return static_cast<uint64_t>(volume.f_bavail) * static_cast<uint64_t>(volume.f_frsize);
}

Status makeDirectoryAt(int dir, std::string_view path, mode_t mode) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied;
  if (repeatedWhileInterrupted([&] { return ::mkdirat(dir, buffer.bytes, mode); }) != 0) {
    return failWith(makeDirectoryErrorName(errno));
  }
  return {};
}

Status removeAt(int dir, std::string_view path, bool directory) {
  PathBuffer buffer;
  if (auto copied = toPathBuffer(path, buffer); !copied) return copied;
  // unlinkat removes a directory only with AT_REMOVEDIR, and with that flag it refuses everything
  // else, so the caller must know which kind it is removing.
  int flags = directory ? AT_REMOVEDIR : 0;
  if (repeatedWhileInterrupted([&] { return ::unlinkat(dir, buffer.bytes, flags); }) != 0) {
    return failWith(removeErrorName(errno));
  }
  return {};
}

Status symlinkAt(std::string_view target, int dir, std::string_view path) {
  PathBuffer targetBuffer;
  if (auto copied = toPathBuffer(target, targetBuffer); !copied) return copied;
  PathBuffer pathBuffer;
  if (auto copied = toPathBuffer(path, pathBuffer); !copied) return copied;
  // The target need not exist. A relative one is later resolved from the folder that holds the
  // link, not from the current directory.
  if (repeatedWhileInterrupted([&] { return ::symlinkat(targetBuffer.bytes, dir, pathBuffer.bytes); }) != 0) {
    return failWith(symlinkErrorName(errno));
  }
  return {};
}

Status lockExclusiveWithoutWaiting(int fd) {
  for (;;) {
    // The lock belongs to the open file, not to the process: a second open of the same file
    // conflicts even within this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EINTR) return failWith(lockErrorName(errno));
  }
}

Status renameAt(int oldDir, std::string_view oldPath, int newDir, std::string_view newPath) {
  PathBuffer oldBuffer;
  if (auto copied = toPathBuffer(oldPath, oldBuffer); !copied) return copied;
  PathBuffer newBuffer;
  if (auto copied = toPathBuffer(newPath, newBuffer); !copied) return copied;
  if (repeatedWhileInterrupted([&] { return ::renameat(oldDir, oldBuffer.bytes, newDir, newBuffer.bytes); }) != 0) {
    return failWith(renameErrorName(errno));
  }
  return {};
}

Status renamePath(std::string_view oldPath, std::string_view newPath) {
  PathBuffer oldBuffer;
  if (auto copied = toPathBuffer(oldPath, oldBuffer); !copied) return copied;
  PathBuffer newBuffer;
  if (auto copied = toPathBuffer(newPath, newBuffer); !copied) return copied;
  // An existing file at the new path is replaced in one step, so others see either the old file or
  // the new one.
  if (repeatedWhileInterrupted([&] { return ::rename(oldBuffer.bytes, newBuffer.bytes); }) != 0) {
    return failWith(renameErrorName(errno));
  }
  return {};
}

Status setModificationTime(std::string_view path, uint64_t seconds) {
  PathBuffer buffer;
  if (auto fits = toPathBuffer(path, buffer); !fits) return fits;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, buffer.bytes, times, AT_SYMLINK_NOFOLLOW) != 0) {
    return failWith(modificationTimeErrorName(errno));
  }
  return {};
}

Status setModificationTimeAt(int dir, std::string_view name, uint64_t seconds) {
  PathBuffer buffer;
  if (auto fits = toPathBuffer(name, buffer); !fits) return fits;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(dir, buffer.bytes, times, AT_SYMLINK_NOFOLLOW) != 0) {
    return failWith(modificationTimeErrorName(errno));
  }
  return {};
}

Status setModificationTimeOf(int fd, uint64_t seconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::futimens(fd, times) != 0) return failWith(modificationTimeErrorName(errno));
  return {};
}

Result<std::string_view> realPath(std::string_view path, PathBuffer& out) {
  PathBuffer in;
  if (auto copied = toPathBuffer(path, in); !copied) return copied.failure();
  // realpath writes at most PATH_MAX bytes; give it room of that size and
  // refuse what does not fit the 1024-byte result.
  char resolved[PATH_MAX > 1024 ? PATH_MAX : 1024];
  char* result;
  // realpath reports failure as a null pointer, not -1, so the loop is written out here. It works
  // in a local array, which leaves out unchanged on failure.
  do {
    result = ::realpath(in.bytes, resolved);
  } while (result == nullptr && errno == EINTR);
  if (result == nullptr) return failWith(realPathErrorName(errno));
  size_t length = std::strlen(resolved);
  if (length > kMaxPathBytes) return failWith(ErrorName::NameTooLong);
  // The extra byte copies the NUL, so out can also be used as a C string. The returned view points
  // into out and lasts no longer than it.
  std::memcpy(out.bytes, resolved, length + 1);
  return std::string_view(out.bytes, length);
}

Result<std::string_view> readLinkAt(int dir, std::string_view path, std::span<char> buffer) {
  PathBuffer pathBuffer;
  if (auto copied = toPathBuffer(path, pathBuffer); !copied) return copied.failure();
  ssize_t length =
      repeatedWhileInterrupted([&] { return ::readlinkat(dir, pathBuffer.bytes, buffer.data(), buffer.size()); });
  if (length < 0) {
    // EINVAL has to be caught before the table, which does not list it and would answer
    // "Unexpected".
    if (errno == EINVAL) return failWith(ErrorName::NotLink);
    return failWith(pathStatusErrorName(errno));
  }
  // readlinkat cuts a long target without an error and adds no NUL, so a length equal to the
  // buffer is ambiguous: a 100-byte buffer accepts targets of up to 99 bytes.
  if (static_cast<size_t>(length) >= buffer.size()) return failWith(ErrorName::NameTooLong);
  return std::string_view(buffer.data(), static_cast<size_t>(length));
}

namespace {
// A descriptor that is neither a file nor a terminal: the read end of a pipe
// whose only write end is closed at once. It takes the lowest free number,
// which is standard's, since the lower ones are filled by now; should the
// write end have taken it, the read end is moved there.
Status fillWithClosedPipe(int standard) {
  int ends[2];
  if (::pipe(ends) != 0) return failWith(pipeErrorName(errno));
  ::close(ends[1]);
  if (ends[0] != standard) {
    int moved = repeatedWhileInterrupted([&] { return ::dup2(ends[0], standard); });
    ::close(ends[0]);
    if (moved != standard) return failWith(ErrorName::Unexpected);
  }
  return {};
}
}  // namespace

Status fillClosedStandardDescriptors() {
  for (int standard = 0; standard <= 2; ++standard) {
    if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    // An open takes the lowest free number: this one, since the lower
    // ones are open by now. Not close-on-exec: the relaunched child gets it
    // as its own stream. Where /dev/null cannot be opened (a sandbox, a
    // chroot without it), the root folder read-only takes the number: it is
    // never a file of the run, and a write to it fails, so no line of the
    // launcher lands in a file it makes.
    int opened = repeatedWhileInterrupted([] { return ::open("/dev/null", O_RDWR | O_NOCTTY); });
    if (opened < 0) opened = repeatedWhileInterrupted([] { return ::open("/", O_RDONLY | O_NOCTTY); });
    if (opened >= 0) continue;
    if (auto filled = fillWithClosedPipe(standard); !filled) return filled;
  }
  return {};
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

Result<FileHandle> duplicateHandle(int fd) {
  // The flag is set in the same step as the copy, so a fork in another thread cannot inherit the
  // copy without it. The copy shares the file offset and any flock lock with fd.
  int copy = repeatedWhileInterrupted([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
  if (copy < 0) return failWith(duplicateErrorName(errno));
  return FileHandle(copy);
}

Result<std::optional<size_t>> waitUntilReadable(std::span<const int> fds, int timeoutMilliseconds) {
  std::vector<struct pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  for (;;) {
    // Each restart after a signal passes the full timeout again, so the whole wait can last longer
    // than timeoutMilliseconds.
    int ready = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeoutMilliseconds);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return failWith(pollErrorName(errno));
    }
    if (ready == 0) return std::optional<size_t>{};
    for (size_t i = 0; i < polled.size(); ++i) {
      // Testing for any bit catches hang-ups and errors, which poll reports without being asked.
      // The lowest index wins: with fds {5, 7} both ready the result is 0, a position and not a
      // descriptor.
      if (polled[i].revents != 0) return std::optional<size_t>{i};
    }
    return std::optional<size_t>{};
  }
}

}  // namespace harrowmint
