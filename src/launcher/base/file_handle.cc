#include "launcher/base/file_handle.h"

#include "launcher/base/file_calls.h"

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
  closeHandle(fd_);
  fd_ = -1;
}

}  // namespace harrowmint
