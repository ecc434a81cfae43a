/*
 * Linux's side of the tests' platform calls, most of them a single system call. The long path is
 * runConfinedWithoutDevices: it forks, and confineAndStart in the child builds a new root from a
 * tmpfs and bind mounts, enters it, gives up file access privileges and executes the program. A
 * step that fails there ends the child with a reserved status, which the parent turns back into -1
 * and errno.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "support/test_platform.h"

namespace harrowmint::testing {

// The upper bound ~0U is the highest number there is, so the range has no end; from 0 it takes the
// standard descriptors too.
void closeDescriptorsFrom(int first) { ::close_range(static_cast<unsigned>(first), ~0U, 0); }

bool adoptOrphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

int anonymousFile(const char* name) { return ::memfd_create(name, MFD_CLOEXEC); }

struct timespec modificationTime(const struct stat& status) {
  return status.st_mtim;
}

int mountTmpfs(const std::string& at, const std::string& size) {
  return ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0 ? 0 : errno;
}

// MNT_DETACH succeeds even while files below are still in use.
void unmountLazily(const std::string& at) { ::umount2(at.c_str(), MNT_DETACH); }

namespace {
// Failures of the confinement, told from the program's own statuses.
constexpr int kNoNamespace = 201;
// A confined program must not exit with 201 or 202 itself, or its run would be reported as a
// failed confinement.
constexpr int kNoConfinement = 202;

// mkdir -p, between fork and exec.
bool makeFolders(const std::string& path) {
  // For "/tmp/kept" the prefixes are "/tmp" and then, once find gives npos, the whole path. A
  // folder that exists already is no failure.
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool bindMount(const std::string& from, const std::string& to) {
  return makeFolders(to) && ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// Without DAC override and DAC read-search, in the bounding set and the
// inheritable set, so that the program runs without them even as root.
bool dropFileAccessPrivilege() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 splits the 64 capability bits over two structures, hence the array.
  struct __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].inheritable = data[1].inheritable = 0;
  if (::syscall(SYS_capset, &header, data) != 0) return false;
  return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
         ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

[[noreturn]] void confineAndStart(const std::string& program, char* const* arguments, char* const* environment,
                                  const std::string& kept, const std::string& root, int descriptorLimit) {
  if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
  // Without this, the mounts below could spread back to the system's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespace);
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0) ::_exit(kNoConfinement);
  // The links of a merged /usr, as the system has them.
  for (const char* link : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
    char target[PATH_MAX];
    ssize_t length = ::readlink((std::string("/") + link).c_str(), target, sizeof target - 1);
    // A name that is absent here, or is a real folder and not a link, makes readlink fail and is
    // left out.
    if (length <= 0) continue;
    target[length] = '\0';
    if (::symlink(target, (root + "/" + link).c_str()) != 0) ::_exit(kNoConfinement);
  }
  // kept must be absolute, since it is appended to root: "/tmp/k" under root "/tmp/r" appears at
  // "/tmp/r/tmp/k", which is "/tmp/k" again after the chroot.
  if (!bindMount("/usr", root + "/usr") || !bindMount("/proc", root + "/proc") || !bindMount(kept, root + kept)) {
    ::_exit(kNoConfinement);
  }
  // Mode 0100 lets the owner pass through the root but not list it. The chdir follows the chroot
  // so that the working folder lies inside the new root.
  if (::chmod(root.c_str(), 0100) != 0 || ::chroot(root.c_str()) != 0 || ::chdir(kept.c_str()) != 0) {
    ::_exit(kNoConfinement);
  }
  // Comes after the mounts and the chroot, which need privilege.
  if (!dropFileAccessPrivilege()) ::_exit(kNoConfinement);
  ::signal(SIGPIPE, SIG_DFL);
  if (descriptorLimit > 0) {
    // Soft and hard limit are equal, so the program cannot simply raise its own.
    struct rlimit limit = {static_cast<rlim_t>(descriptorLimit), static_cast<rlim_t>(descriptorLimit)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(kNoConfinement);
  }
  closeDescriptorsFrom(0);
  ::execve(program.c_str(), arguments, environment);
  ::_exit(127);
}
}  // namespace

int runConfinedWithoutDevices(const std::string& program, char* const* arguments, char* const* environment,
                              const std::string& kept, const std::string& root, int descriptorLimit) {
  // The tmpfs mounted over root is the child's alone, in its namespace.
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) confineAndStart(program, arguments, environment, kept, root, descriptorLimit);
  int status = 0;
  // Tries again when a signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && (WEXITSTATUS(status) == kNoNamespace || WEXITSTATUS(status) == kNoConfinement)) {
    errno = WEXITSTATUS(status) == kNoNamespace ? EPERM : ENOTSUP;
    return -1;
  }
  // This is the raw wait status, to be read with WIFEXITED and the like.
  return status;
}

// A Mac's attribute names are Linux's user namespace, as the tool's
// platform layer lists them.
int setExtendedAttribute(const std::string& path, const char* name, std::string_view value) {
  return ::setxattr(path.c_str(), ("user." + std::string(name)).c_str(), value.data(), value.size(), 0) == 0 ? 0
                                                                                                             : errno;
}

bool hasExtendedAttribute(const std::string& path, const char* name) {
  // Size 0 asks only for the value's length, so an attribute with an empty value gives 0 and still
  // counts as present.
  return ::getxattr(path.c_str(), ("user." + std::string(name)).c_str(), nullptr, 0) >= 0;
}

int bindThreadToProcessors(int processors) {
  cpu_set_t allowed, bound;
  CPU_ZERO(&allowed);
  CPU_ZERO(&bound);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int count = 0;
  // With processors 2, 3 and 6 allowed and two asked for, this binds 2 and 3 and returns 2. Asking
  // for none leaves the set empty, which the kernel refuses, so the result is 0.
  for (int cpu = 0; cpu < CPU_SETSIZE && count < processors; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &bound), ++count;
  }
  return ::sched_setaffinity(0, sizeof bound, &bound) == 0 ? count : 0;
}

}  // namespace harrowmint::testing
