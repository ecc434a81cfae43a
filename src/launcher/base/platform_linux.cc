#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "launcher/base/errno_tables.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/platform.h"

namespace harrowmint::platform {

Status executablePath(char (&buffer)[kExecutablePathBufferBytes]) {
  // readlink truncates silently, so a result that fills the whole buffer may
  // have been cut and counts as too long, as on macOS.
  ssize_t length;
  do {
    length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  } while (length < 0 && errno == EINTR);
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
  // An interrupted exchange has moved neither name: it is made again.
  int exchanged;
  do {
    exchanged = ::renameat2(AT_FDCWD, firstBuffer.bytes, AT_FDCWD, secondBuffer.bytes, RENAME_EXCHANGE);
  } while (exchanged != 0 && errno == EINTR);
  if (exchanged == 0) return {};
  // Older kernels lack the call (ENOSYS); file systems without the flag say
  // EINVAL (ENOTSUP is the same code as EOPNOTSUPP here).
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return Failure{ErrorName::NotSupported};
  return Failure{renameErrorName(errno)};
}

void adviseLargeBlock(std::span<char> block) {
  if (block.empty()) return;
  ::madvise(block.data(), block.size(), MADV_DONTFORK);
}

// macOS has one namespace of attributes, the one that Linux calls "user."
// (where copies of a Mac's attributes land); the others (security labels,
// ACLs, trusted) have no counterpart there, and every file may carry them.
// So the list is the user namespace's, each name without its "user.", as a
// Mac would name it; the size a query gives may be larger than the list.
Result<size_t> listExtendedAttributes(std::string_view path, std::span<char> buffer) {
  PathBuffer target;
  if (auto copied = toPathBuffer(path, target); !copied) return copied.failure();
  for (;;) {
    ssize_t size = ::llistxattr(target.bytes, buffer.data(), buffer.size());
    if (size < 0 && errno == EINTR) continue;
    if (size < 0) return Failure{extendedAttributeErrorName(errno)};
    if (buffer.empty()) return static_cast<size_t>(size);
    constexpr std::string_view kUser = "user.";
    size_t kept = 0;
    for (size_t at = 0; at < static_cast<size_t>(size);) {
      std::string_view name(buffer.data() + at, ::strnlen(buffer.data() + at, static_cast<size_t>(size) - at));
      at += name.size() + 1;
      if (!name.starts_with(kUser) || name.size() == kUser.size()) continue;
      name.remove_prefix(kUser.size());
      std::memmove(buffer.data() + kept, name.data(), name.size());
      kept += name.size();
      buffer[kept++] = '\0';
    }
    return kept;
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

unsigned usableProcessorCount() {
  // A mask sized for the machine's processors: the fixed cpu_set_t holds
  // 1024, and sched_getaffinity fails with EINVAL on a kernel with more.
  long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  for (size_t processors = configured > 1024 ? static_cast<size_t>(configured) : 1024; processors <= (1u << 16);
       processors *= 2) {
    cpu_set_t* mask = CPU_ALLOC(processors);
    if (mask == nullptr) break;
    size_t bytes = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(bytes, mask);
    bool read = ::sched_getaffinity(0, bytes, mask) == 0;
    int count = read ? CPU_COUNT_S(bytes, mask) : 0;
    bool tooSmall = !read && errno == EINVAL;
    CPU_FREE(mask);
    if (count > 0) return static_cast<unsigned>(count);
    if (!tooSmall) break;
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace harrowmint::platform
