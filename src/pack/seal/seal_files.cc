/*
 * Reads and digests a bundle's files in pieces. The functions that read contents test the type on
 * the open file, not on the path, so that what was tested is what is read. openPlainFile reads the
 * head and leaves the file positioned just after it; readRest and digestsOf go on from that
 * position, so nothing else may read from the handle in between.
 */
#include "pack/seal/seal_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>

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
  // Links are followed because a framework's Versions/Current, which sealRootOf asks about, is
  // normally a link.
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/true);
  return status && S_ISDIR(status->st_mode);
}

std::optional<std::string> plainFileBytes(const std::string& path) {
  // Judged by the file opened: no link followed, no wait on a FIFO.
  auto opened = openAt(kCurrentDirectory, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!opened) return std::nullopt;
  FileHandle file(std::move(*opened));
  auto status = fileStatus(file.get());
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    auto got = readSome(file.get(), std::span<char>(buffer, sizeof buffer));
    // A read that fails midway drops what was gathered, so a partial file is not taken for a whole
    // one.
    if (!got) return std::nullopt;
    if (*got == 0) return bytes;
    bytes.append(buffer, *got);
  }
}

bool plainFileExists(const std::string& path) {
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/false);
  return status && S_ISREG(status->st_mode);
}

Result<std::vector<std::string>> sortedNamesIn(const std::string& folder) {
  auto names = namesInFolder(folder, /*followLast=*/false);
  // The order is by bytes, so "B" comes before "a".
  if (names) std::sort(names->begin(), names->end());
  return names;
}

Result<OpenedFile> openPlainFile(const std::string& path, size_t headBytes) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one; the S_ISREG test then refuses both.
  auto opened = openAt(kCurrentDirectory, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!opened) return opened.failure();
  OpenedFile file{std::move(*opened)};
  auto status = fileStatus(file.file.get());
  if (!status) return status.failure();
  if (!S_ISREG(status->st_mode)) return Failure{ErrorName::NotSupported};
  file.size = static_cast<uint64_t>(status->st_size);
  file.bytes.resize(headBytes);
  auto got = readFull(file.file.get(), std::span<char>(file.bytes.data(), file.bytes.size()));
  if (!got) return got.failure();
  // Cut back to what was read: a 100-byte file opened with headBytes 4096 ends with 100 bytes, not
  // 4096 padded with zeros.
  file.bytes.resize(*got);
  return file;
}

Status readRest(OpenedFile& opened) {
  char buffer[1 << 16];
  for (;;) {
    auto got = readSome(opened.file.get(), std::span<char>(buffer, sizeof buffer));
    if (!got) return got.failure();
    if (*got == 0) return {};
    // A file too large for memory becomes a failure the caller can name, not an exception.
    try {
      opened.bytes.append(buffer, *got);
    } catch (const std::bad_alloc&) {
      return Failure{ErrorName::OutOfMemory};
    }
  }
}

Result<std::vector<std::string>> digestsOf(OpenedFile& opened, std::span<const DigestKind> kinds) {
  std::vector<std::unique_ptr<Digester>> digesters;
  for (DigestKind kind : kinds) digesters.push_back(std::make_unique<Digester>(kind));
  // The head has already been read from the file, so it goes in first. After readRest this is the
  // whole file and the loop below ends at once. Calling readRest after this function would add
  // nothing, as the file is then at its end.
  for (auto& digester : digesters) digester->add(opened.bytes);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    auto got = readSome(opened.file.get(), std::span<char>(buffer.data(), buffer.size()));
    if (!got) return got.failure();
    if (*got == 0) break;
    for (auto& digester : digesters) digester->add(std::string_view(buffer.data(), *got));
  }
  std::vector<std::string> digests;
  for (auto& digester : digesters) digests.push_back(digester->finish());
  return digests;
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
