#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"

namespace harrowmint {

// One directory listing, in the order the system returns entries.
struct DirectoryEntry {
  std::string_view name;  // valid until the next call to next()
  unsigned char type;     // DT_DIR, DT_LNK, ... or DT_UNKNOWN
  ino_t inode;
};

class DirectoryListing {
 public:
  // Takes over directory, opened for reading: it is closed with the listing,
  // or at once when no listing can be made of it. Any failure is
  // "Unexpected".
  static Result<DirectoryListing> fromHandle(FileHandle directory);
  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&& other) noexcept;
  DirectoryListing(const DirectoryListing&) = delete;
  ~DirectoryListing();

  // The next entry other than "." and ".."; nullopt at the end. Any failure
  // is "Unexpected".
  Result<std::optional<DirectoryEntry>> next();
  int handle() const;
  void close();

 private:
  explicit DirectoryListing(void* stream) : stream_(stream) {}
  void* stream_ = nullptr;  // DIR*
};

// The names in the folder at path (a final link followed when followLast),
// in listing order. Errors: the open table, "NotDir", "Unexpected".
Result<std::vector<std::string>> namesInFolder(std::string_view path, bool followLast);

}  // namespace harrowmint
