#include "pack/seal/seal_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

std::string pathBelow(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

bool isFolder(const std::string& path) {
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/true);
  return status && S_ISDIR(status->st_mode);
}

std::optional<std::string> plainFileBytes(const std::string& path) {
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/false);
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  auto bytes = readRegularFileBytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<std::vector<std::string>> sortedNamesIn(const std::string& folder) {
  auto names = namesInFolder(folder, /*followLast=*/false);
  if (names) std::sort(names->begin(), names->end());
  return names;
}

Result<std::string> fileDigest(const std::string& path, DigestKind kind) {
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  FileHandle file(std::move(*opened));
  auto status = fileStatus(file.get());
  if (!status) return status.failure();
  if (!S_ISREG(status->st_mode)) return Failure{ErrorName::NotSupported};
  Digester digester(kind);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    auto got = readSome(file.get(), std::span<char>(buffer.data(), buffer.size()));
    if (!got) return got.failure();
    if (*got == 0) return digester.finish();
    digester.add(std::string_view(buffer.data(), *got));
  }
}

}  // namespace harrowmint::pack
