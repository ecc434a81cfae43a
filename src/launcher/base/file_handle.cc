#include "launcher/base/file_handle.h"

#include <unistd.h>

namespace harrowmint {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int FileHandle::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileHandle::close() {
  // Not repeated when interrupted, and its result not looked at: after
  // close the descriptor is gone either way, and a second close could take
  // a number another open has been given meanwhile.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace harrowmint
