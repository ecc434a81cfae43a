#include "pack/file_operations.h"

#include <optional>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/remove_tree.h"

namespace harrowmint::pack {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string parentOf(std::string_view path) {
  auto parent = parentPath(path);
  return parent ? std::string(*parent) : std::string(".");
}

// The link itself is looked at, not its target. Any failure of the look-up gives false, not just a
// missing entry.
bool pathExists(std::string_view path) { return pathStatusAt(kCurrentDirectory, path, false).ok(); }

bool isWithin(std::string_view inner, std::string_view outer) {
  return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

std::optional<std::string> canonicalTarget(std::string_view path) {
  PathBuffer buffer;
  std::string parent = parentOf(path);
  auto resolved = realPath(parent, buffer);
  if (!resolved) return std::nullopt;
  std::string result(*resolved);
  if (result != "/") result += "/";
  return result + std::string(lastComponent(path));
}

Status removeTreeIn(std::string_view parent, std::string_view name) {
  auto opened = openDirectoryAt(kCurrentDirectory, parent, true);
  if (!opened) return opened.failure();
  FileHandle folder(std::move(*opened));
  return removeTree(folder.get(), name);
}

Status copyFile(std::string_view from, std::string_view to, mode_t mode) {
  // A FIFO put at from after the checks cannot hold the tool.
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, from);
  if (!opened) return opened.failure();
  FileHandle input(std::move(*opened));
  auto created = createFileAt(kCurrentDirectory, to, mode);
  if (!created) return created.failure();
  FileHandle output(std::move(*created));
  static thread_local char buffer[1 << 16];
  for (;;) {
    auto got = readSome(input.get(), buffer);
    if (!got) return got.failure();
    if (*got == 0) return {};
    if (Status written = writeAll(output.get(), std::string_view(buffer, *got)); !written) return written;
  }
}

}  // namespace harrowmint::pack
