#include <errno.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <mach/vm_inherit.h>
#include <os/lock.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/event.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "launcher/base/errno_tables.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/platform.h"

// listxattr(2), declared here as its manual page gives it: the macOS libc
// headers that the cross build compiles against have no <sys/xattr.h>.
extern "C" ssize_t listxattr(const char* path, char* names, size_t size, int options);

namespace harrowmint::platform {

Status executablePath(char (&buffer)[kExecutablePathBufferBytes]) {
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) != 0) return Failure{ErrorName::NameTooLong};
  return {};
}

namespace {
os_unfair_lock standardErrorLock = OS_UNFAIR_LOCK_INIT;
}  // namespace

void lockStandardError() { os_unfair_lock_lock(&standardErrorLock); }
void unlockStandardError() { os_unfair_lock_unlock(&standardErrorLock); }

Status exchangePaths(std::string_view first, std::string_view second) {
  PathBuffer firstBuffer;
  if (auto copied = toPathBuffer(first, firstBuffer); !copied) return copied;
  PathBuffer secondBuffer;
  if (auto copied = toPathBuffer(second, secondBuffer); !copied) return copied;
  // An interrupted exchange has moved neither name: it is made again.
  int exchanged;
  do {
    exchanged = ::renamex_np(firstBuffer.bytes, secondBuffer.bytes, RENAME_SWAP);
  } while (exchanged != 0 && errno == EINTR);
  if (exchanged == 0) return {};
  // Volumes other than APFS and HFS+ (network shares, FAT) refuse the swap
  // with ENOTSUP; EINVAL and ENOSYS are treated alike, as on Linux.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return Failure{ErrorName::NotSupported};
  return Failure{renameErrorName(errno)};
}

void adviseLargeBlock(std::span<char> block) {
  if (block.empty()) return;
  ::minherit(block.data(), block.size(), VM_INHERIT_NONE);
}

namespace {
constexpr int kDoNotFollowLinks = 0x0001;  // XATTR_NOFOLLOW
}  // namespace

Result<size_t> listExtendedAttributes(std::string_view path, std::span<char> buffer) {
  PathBuffer target;
  if (auto copied = toPathBuffer(path, target); !copied) return copied.failure();
  for (;;) {
    ssize_t size = ::listxattr(target.bytes, buffer.data(), buffer.size(), kDoNotFollowLinks);
    if (size >= 0) return static_cast<size_t>(size);
    if (errno != EINTR) return Failure{extendedAttributeErrorName(errno)};
  }
}

namespace {
// Waits on the kqueue for the parent's exit, then ends the process.
void* endOnParentExit(void* queue) {
  struct kevent event;
  while (::kevent(static_cast<int>(reinterpret_cast<intptr_t>(queue)), nullptr, 0, &event, 1, nullptr) < 0 &&
         errno == EINTR) {
  }
  ::kill(::getpid(), SIGKILL);
  return nullptr;
}
}  // namespace

Status endWithParent(pid_t parent) {
  int queue = ::kqueue();
  if (queue < 0) return Failure{ErrorName::SystemResources};
  ::fcntl(queue, F_SETFD, FD_CLOEXEC);
  struct kevent watch;
  EV_SET(&watch, parent, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(queue, &watch, 1, nullptr, 0, nullptr) < 0) {
    // ESRCH: the parent has ended already.
    if (errno == ESRCH) ::kill(::getpid(), SIGKILL);
    ::close(queue);
    return Failure{ErrorName::Unexpected};
  }
  if (::getppid() != parent) ::kill(::getpid(), SIGKILL);
  pthread_t watcher;
  if (::pthread_create(&watcher, nullptr, endOnParentExit, reinterpret_cast<void*>(static_cast<intptr_t>(queue))) !=
      0) {
    ::close(queue);
    return Failure{ErrorName::SystemResources};
  }
  ::pthread_detach(watcher);
  return {};
}

namespace {
// The names are NUL-terminated within their arrays; strnlen keeps a name
// that fills its array whole from running past it.
template <size_t Size>
Result<std::string_view> copiedName(Allocator& allocator, const char (&name)[Size]) {
  return allocator.copy(std::string_view(name, ::strnlen(name, Size)));
}
}  // namespace

Result<std::optional<VolumeNames>> volumeNamesOf(Allocator& allocator, std::string_view path) {
  PathBuffer buffer;
  if (!toPathBuffer(path, buffer)) return std::optional<VolumeNames>();
  struct statfs volume;
  int result;
  do {
    result = ::statfs(buffer.bytes, &volume);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::optional<VolumeNames>();

  VolumeNames names;
  auto type = copiedName(allocator, volume.f_fstypename);
  if (!type) return type.failure();
  names.fileSystemType = *type;
  auto on = copiedName(allocator, volume.f_mntonname);
  if (!on) return on.failure();
  names.mountedOn = *on;
  auto from = copiedName(allocator, volume.f_mntfromname);
  if (!from) return from.failure();
  names.mountedFrom = *from;
  return std::optional<VolumeNames>(names);
}

unsigned usableProcessorCount() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace harrowmint::platform
