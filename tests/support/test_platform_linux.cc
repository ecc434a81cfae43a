#include <errno.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/test_platform.h"

namespace harrowmint::testing {

void closeDescriptorsFrom(int first) { ::close_range(static_cast<unsigned>(first), ~0U, 0); }

bool adoptOrphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

int anonymousFile(const char* name) { return ::memfd_create(name, MFD_CLOEXEC); }

struct timespec modificationTime(const struct stat& status) {
  return status.st_mtim;
}

int mountTmpfs(const std::string& at, const std::string& size) {
  return ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0 ? 0 : errno;
}

void unmountLazily(const std::string& at) { ::umount2(at.c_str(), MNT_DETACH); }

// A Mac's attribute names are Linux's user namespace, as the tool's
// platform layer lists them.
int setExtendedAttribute(const std::string& path, const char* name, std::string_view value) {
  return ::setxattr(path.c_str(), ("user." + std::string(name)).c_str(), value.data(), value.size(), 0) == 0 ? 0
                                                                                                             : errno;
}

bool hasExtendedAttribute(const std::string& path, const char* name) {
  return ::getxattr(path.c_str(), ("user." + std::string(name)).c_str(), nullptr, 0) >= 0;
}

int bindThreadToProcessors(int processors) {
  cpu_set_t allowed, bound;
  CPU_ZERO(&allowed);
  CPU_ZERO(&bound);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && count < processors; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &bound), ++count;
  }
  return ::sched_setaffinity(0, sizeof bound, &bound) == 0 ? count : 0;
}

}  // namespace harrowmint::testing
