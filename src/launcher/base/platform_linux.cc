#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "launcher/base/errno_tables.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/platform.h"

namespace harrowmint::platform {

Status executablePath(char (&buffer)[kExecutablePathBufferBytes]) {
  // readlink truncates silently, so a result that fills the whole buffer may
  // have been cut and counts as too long, as on macOS.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0) return Failure{ErrorName::FileNotFound};
  if (static_cast<size_t>(length) >= sizeof buffer) return Failure{ErrorName::NameTooLong};
  buffer[length] = '\0';
  return {};
}

namespace {
std::mutex standardErrorLock;
}  // namespace

void lockStandardError() { standardErrorLock.lock(); }
void unlockStandardError() { standardErrorLock.unlock(); }

Status exchangePaths(std::string_view first, std::string_view second) {
  PathBuffer firstBuffer;
  if (auto copied = toPathBuffer(first, firstBuffer); !copied) return copied;
  PathBuffer secondBuffer;
  if (auto copied = toPathBuffer(second, secondBuffer); !copied) return copied;
  if (::renameat2(AT_FDCWD, firstBuffer.bytes, AT_FDCWD, secondBuffer.bytes, RENAME_EXCHANGE) == 0) return {};
  // Older kernels lack the call (ENOSYS); file systems without the flag say
  // EINVAL (ENOTSUP is the same code as EOPNOTSUPP here).
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return Failure{ErrorName::NotSupported};
  return Failure{renameErrorName(errno)};
}

void adviseLargeBlock(std::span<char> block) {
  if (block.empty()) return;
  ::madvise(block.data(), block.size(), MADV_DONTFORK);
}

Result<size_t> listExtendedAttributes(std::string_view path, std::span<char> buffer) {
  PathBuffer target;
  if (auto copied = toPathBuffer(path, target); !copied) return copied.failure();
  for (;;) {
    ssize_t size = ::llistxattr(target.bytes, buffer.data(), buffer.size());
    if (size >= 0) return static_cast<size_t>(size);
    if (errno != EINTR) return Failure{extendedAttributeErrorName(errno)};
  }
}

Result<std::optional<VolumeNames>> volumeNamesOf(Allocator&, std::string_view) { return std::optional<VolumeNames>(); }

namespace {
int64_t millisecondsSince(const struct timespec& start) {
  struct timespec now;
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}
}  // namespace

void waitForParentToEnd(pid_t parent, int timeoutMilliseconds) {
  // Pauses of a millisecond, counted as well as timed, so that the wait ends
  // even where the clock cannot be read.
  struct timespec start;
  const bool timed = ::clock_gettime(CLOCK_MONOTONIC, &start) == 0;
  for (int pauses = 0; pauses < timeoutMilliseconds && ::getppid() == parent; ++pauses) {
    if (timed && millisecondsSince(start) >= timeoutMilliseconds) return;
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace harrowmint::platform
