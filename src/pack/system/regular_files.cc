/*
 * Reads whole regular files into memory and puts special files into words. Each reader opens
 * first, without waiting, and judges the kind from the open handle, so the file checked is the
 * file read. Only when the open itself fails is the path looked at again, to name what stands
 * there.
 */
#include "pack/system/regular_files.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/whole_file.h"
#include "pack/system/open_below.h"

namespace harrowmint::pack {

std::optional<std::string_view> specialFileKind(mode_t mode) {
  if (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)) return std::nullopt;
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "of a kind tar cannot hold";
}

namespace {
// The message starts with "is", so the caller puts the subject in front of it.
std::optional<Problem> specialFileProblem(mode_t mode) {
  auto kind = specialFileKind(mode);
  if (!kind) return std::nullopt;
  return Problem{Severity::Refusal, ErrorName::NotSupported, "is " + std::string(*kind) + ", not a file"};
}
}  // namespace

std::optional<Problem> notARegularFile(std::string_view path) {
  // A status never waits, whatever the file is.
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/true);
  if (!status) return std::nullopt;
  return specialFileProblem(status->st_mode);
}

namespace {
// Lets readAll grow a std::string in place. The string must outlive this object, and a span handed
// out earlier is void after the next resize, which may move the text.
class StringStorage : public ReadStorage {
 public:
  explicit StringStorage(std::string& text) : text_(text) {}
  Result<std::span<char>> resize(size_t bytes, size_t) override {
    text_.resize(bytes);
    return std::span<char>(text_.data(), text_.size());
  }

 private:
  std::string& text_;
};

// The expected size of the open file, which must be a regular one; another
// kind named into otherKind, when given.
Result<size_t> regularFileSize(const FileHandle& file, std::optional<Problem>* otherKind) {
  auto status = fileStatus(file.get());
  if (!status) return status.failure();
  // A folder opens for reading without error, so it has to be turned away here; otherKind stays
  // untouched for it.
  if (S_ISDIR(status->st_mode)) return Failure{ErrorName::IsDir};
  if (!S_ISREG(status->st_mode)) {
    if (otherKind != nullptr) *otherKind = specialFileProblem(status->st_mode);
    return Failure{ErrorName::NotSupported};
  }
  // Only an expectation: the file may grow or shrink before it is read, so callers go by the
  // length readAll reports.
  return static_cast<size_t>(status->st_size);
}

// What could not be opened at path below dir, named when it is a special
// file (a socket cannot be opened at all); the open's failure otherwise.
Failure openFailure(const Failure& failure, int dir, std::string_view path, bool followLast,
                    std::optional<Problem>* otherKind) {
  if (otherKind == nullptr) return failure;
  // Only a special file changes the answer. A missing path, a folder, a regular file or an
  // unfollowed link keeps the failure of the open.
  if (auto status = pathStatusAt(dir, path, followLast); status && specialFileKind(status->st_mode)) {
    *otherKind = specialFileProblem(status->st_mode);
    return Failure{ErrorName::NotSupported};
  }
  return failure;
}

Result<std::string> readWholeBytes(FileHandle file, std::optional<Problem>* otherKind) {
  auto size = regularFileSize(file, otherKind);
  if (!size) return size.failure();
  std::string text;
  StringStorage storage(text);
  auto held = readAll(file.get(), *size, storage);
  if (!held) return held.failure();
  // The storage may have been made larger than what was read, so the text is cut to the bytes
  // held.
  text.resize(*held);
  return text;
}

Result<std::string_view> readWhole(Allocator& allocator, FileHandle file, std::optional<Problem>* otherKind) {
  auto size = regularFileSize(file, otherKind);
  if (!size) return size.failure();
  // The view points into memory from allocator, not into the file handle, which ends with this
  // call.
  return readAll(allocator, file.get(), *size);
}
}  // namespace

Result<std::string_view> readRegularFile(Allocator& allocator, std::string_view path,
                                         std::optional<Problem>* otherKind) {
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, path);
  if (!opened) return openFailure(opened.failure(), kCurrentDirectory, path, true, otherKind);
  return readWhole(allocator, std::move(*opened), otherKind);
}

Result<std::string> readRegularFileBytes(std::string_view path, std::optional<Problem>* otherKind) {
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, path);
  if (!opened) return openFailure(opened.failure(), kCurrentDirectory, path, true, otherKind);
  return readWholeBytes(std::move(*opened), otherKind);
}

Result<std::string_view> readRegularFileBelow(Allocator& allocator, int root, std::string_view relativePath,
                                              std::optional<Problem>* otherKind) {
  // O_NONBLOCK makes opening a FIFO return at once when it has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. An empty relativePath opens root itself and ends
  // as IsDir.
  auto opened = openBelow(root, relativePath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  // No link is followed below root.
  if (!opened) return openFailure(opened.failure(), root, relativePath, false, otherKind);
  return readWhole(allocator, std::move(*opened), otherKind);
}

}  // namespace harrowmint::pack
