/*
 * Wraps a directory stream as a move-only owner whose next() yields one entry at a time, and
 * builds namesInFolder on it. The descriptor passes from the FileHandle to the stream, which then
 * closes it, and an error is kept apart from the end of the listing.
 */
#include "launcher/base/directory_listing.h"

#include <dirent.h>

#include <cerrno>

#include "launcher/base/file_calls.h"

namespace harrowmint {

Result<DirectoryListing> DirectoryListing::fromHandle(FileHandle directory) {
  // Once the stream has the descriptor, closedir closes it; a descriptor no
  // stream took is closed with the handle.
  DIR* stream;
  do {
    stream = ::fdopendir(directory.get());
  } while (stream == nullptr && errno == EINTR);
  if (stream == nullptr) return Failure{ErrorName::Unexpected};
  (void)directory.release();
  return DirectoryListing(stream);
}

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept : stream_(other.stream_) {
  // Leaves the source without a stream, so that its destructor does not close this one again.
  other.stream_ = nullptr;
}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = other.stream_;
    other.stream_ = nullptr;
  }
  return *this;
}

DirectoryListing::~DirectoryListing() { close(); }

void DirectoryListing::close() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
  stream_ = nullptr;
}

// The descriptor still belongs to the stream, so the caller must not close it.
int DirectoryListing::handle() const { return ::dirfd(static_cast<DIR*>(stream_)); }

Result<std::optional<DirectoryEntry>> DirectoryListing::next() {
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so a stale
    // value must be cleared first.
    errno = 0;
    struct dirent* entry = ::readdir(static_cast<DIR*>(stream_));
    if (entry == nullptr) {
      // An interrupted read of the next entries leaves the stream where it
      // was: reading again goes on from there.
      if (errno == EINTR) continue;
      if (errno != 0) return Failure{ErrorName::Unexpected};
      return std::optional<DirectoryEntry>();
    }
    // This view points into the stream's own storage, which a later readdir or closedir can
    // invalidate.
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || entry->d_ino == 0) continue;
    return std::optional<DirectoryEntry>(DirectoryEntry{name, entry->d_type, entry->d_ino});
  }
}

Result<std::vector<std::string>> namesInFolder(std::string_view path, bool followLast) {
  auto opened = openDirectoryAt(kCurrentDirectory, path, followLast);
  if (!opened) return opened.failure();
  auto listing = DirectoryListing::fromHandle(std::move(*opened));
  if (!listing) return listing.failure();
  std::vector<std::string> names;
  for (;;) {
    auto next = listing->next();
    // A failure partway discards the names gathered so far, so a caller never takes a partial list
    // for a full one.
    if (!next) return next.failure();
    if (!next->has_value()) return names;
    names.emplace_back((*next)->name);
  }
}

}  // namespace harrowmint
