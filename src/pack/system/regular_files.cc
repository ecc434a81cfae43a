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

std::optional<Problem> notARegularFile(std::string_view path) {
  // A status never waits, whatever the file is.
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/true);
  if (!status) return std::nullopt;
  auto kind = specialFileKind(status->st_mode);
  if (!kind) return std::nullopt;
  return Problem{Severity::Refusal, ErrorName::NotSupported, "is " + std::string(*kind) + ", not a file"};
}

namespace {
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

// The expected size of the open file, which must be a regular one.
Result<size_t> regularFileSize(const FileHandle& file) {
  auto status = fileStatus(file.get());
  if (!status) return status.failure();
  if (S_ISDIR(status->st_mode)) return Failure{ErrorName::IsDir};
  if (!S_ISREG(status->st_mode)) return Failure{ErrorName::NotSupported};
  return static_cast<size_t>(status->st_size);
}

Result<std::string> readWholeBytes(FileHandle file) {
  auto size = regularFileSize(file);
  if (!size) return size.failure();
  std::string text;
  StringStorage storage(text);
  auto held = readAll(file.get(), *size, storage);
  if (!held) return held.failure();
  text.resize(*held);
  return text;
}

Result<std::string_view> readWhole(Allocator& allocator, FileHandle file) {
  auto size = regularFileSize(file);
  if (!size) return size.failure();
  return readAll(allocator, file.get(), *size);
}
}  // namespace

Result<std::string_view> readRegularFile(Allocator& allocator, std::string_view path) {
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  return readWhole(allocator, std::move(*opened));
}

Result<std::string> readRegularFileBytes(std::string_view path) {
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  return readWholeBytes(std::move(*opened));
}

Result<std::string_view> readRegularFileBelow(Allocator& allocator, int root, std::string_view relativePath) {
  auto opened = openBelow(root, relativePath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return opened.failure();
  return readWhole(allocator, std::move(*opened));
}

}  // namespace harrowmint::pack
