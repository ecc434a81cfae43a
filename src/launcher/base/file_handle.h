#pragma once

// The owner of one descriptor that must be closed: it closes it exactly once,
// when the owner ends or close() is called, unless release() has given the
// number up first. -1 means no descriptor. Move-only: a move hands the
// descriptor over and leaves the source empty. It stands on the system's
// close alone, so every layer, the wrappers of file_calls included, can
// hand out and hold handles.
//
// Every open of file_calls returns one. The descriptors the run keeps until
// the process ends (the data directory's lock, the extraction's workspace
// and tar handles) are owned like any other until the run gives them up, in
// one place, by release(). Nothing ends by exit(): exit runs no destructor
// of a function's own objects, so the relaunch leaves every handle for the
// process's end.

namespace harrowmint {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  // Closes what this one held, then takes over other's descriptor.
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  // The descriptor, still owned; -1 when empty.
  int get() const { return fd_; }
  // The descriptor, no longer owned; the handle is empty afterwards.
  int release();
  // Closes the descriptor now, if any; the handle is empty afterwards.
  void close();

 private:
  int fd_ = -1;
};

}  // namespace harrowmint
