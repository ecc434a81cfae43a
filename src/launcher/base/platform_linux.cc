#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/xattr.h>
#include <unistd.h>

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

Status endWithParent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return Failure{ErrorName::Unexpected};
  // A parent that ended before the call above has handed the child on to
  // another process already, and no signal will come.
  if (::getppid() != parent) ::kill(::getpid(), SIGKILL);
  return {};
}

Result<std::optional<VolumeNames>> volumeNamesOf(Allocator&, std::string_view) { return std::optional<VolumeNames>(); }

}  // namespace harrowmint::platform
