#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_platform.h"

namespace harrowmint::testing {

void closeDescriptorsFrom(int first) {
  for (int fd = first, end = ::getdtablesize(); fd < end; ++fd) ::close(fd);
}

bool adoptOrphans() { return false; }

int anonymousFile(const char*) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "harrowmint-anonymous-XXXXXX").string();
  if (error) return -1;
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return -1;
  ::unlink(pattern.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

struct timespec modificationTime(const struct stat& status) { return status.st_mtimespec; }

int mountTmpfs(const std::string&, const std::string&) { return ENOTSUP; }

void unmountLazily(const std::string&) {}

}  // namespace harrowmint::testing
