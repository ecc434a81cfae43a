#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_platform.h"

// setxattr(2) and getxattr(2) as their manual pages give them: the macOS
// libc headers of the cross build have no <sys/xattr.h>.
extern "C" int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position,
                        int options);
// Unlike on Linux, both calls take a position and options; the callers below pass 0 for each.
extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position,
                            int options);

namespace harrowmint::testing {

void closeDescriptorsFrom(int first) {
  // Closing a number that is not open merely fails, so the loop can run over the whole table.
  for (int fd = first, end = ::getdtablesize(); fd < end; ++fd) ::close(fd);
}

bool adoptOrphans() { return false; }

int anonymousFile(const char*) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "harrowmint-anonymous-XXXXXX").string();
  if (error) return -1;
  // mkstemp creates and opens the file in one step. Once its name is unlinked the file lives only
  // through the descriptor, and its space is freed when the last one closes.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return -1;
  ::unlink(pattern.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

struct timespec modificationTime(const struct stat& status) {
  return status.st_mtimespec;
}

int mountTmpfs(const std::string&, const std::string&) { return ENOTSUP; }

void unmountLazily(const std::string&) {}

int runConfinedWithoutDevices(const std::string&, char* const*, char* const*, const std::string&, const std::string&,
                              int) {
  errno = ENOSYS;
  return -1;
}

int setExtendedAttribute(const std::string& path, const char* name, std::string_view value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0, 0) == 0 ? 0 : errno;
}

bool hasExtendedAttribute(const std::string& path, const char* name) {
  return ::getxattr(path.c_str(), name, nullptr, 0, 0, 0) >= 0;
}

int bindThreadToProcessors(int) { return 0; }

}  // namespace harrowmint::testing
