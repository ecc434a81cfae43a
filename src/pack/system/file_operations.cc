#include "pack/system/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "pack/system/interruption.h"

namespace harrowmint::pack {

bool pathExists(std::string_view path) { return pathStatusAt(kCurrentDirectory, path, false).ok(); }

std::optional<std::string> canonicalTarget(std::string_view path) {
  PathBuffer buffer;
  auto resolved = realPath(parentPath(path).value_or("."), buffer);
  if (!resolved) return std::nullopt;
  std::string result(*resolved);
  if (result != "/") result += "/";
  return result + std::string(lastComponent(path));
}

Status copyFile(std::string_view from, std::string_view to, mode_t mode) {
  // A FIFO put at from after the checks cannot hold the tool.
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, from);
  if (!opened) return opened.failure();
  FileHandle input(std::move(*opened));
  return copyOpenFile(input.get(), to, mode);
}

Status copyOpenFile(int input, std::string_view to, mode_t mode) {
  auto created = createFileAt(kCurrentDirectory, to, mode);
  if (!created) return created.failure();
  FileHandle output(std::move(*created));
  // In pieces, each after a look for a signal, so that a copy of gigabytes
  // (an icon) never holds a pack that is to stop.
  static thread_local char buffer[1 << 16];
  for (;;) {
    if (pendingInterruption() != 0) return Failure{ErrorName::OperationAborted};
    auto got = readSome(input, buffer);
    if (!got) return got.failure();
    if (*got == 0) return {};
    if (Status written = writeAll(output.get(), std::string_view(buffer, *got)); !written) return written;
  }
}

Status writeWholeFile(std::string_view to, std::string_view text, mode_t mode) {
  auto created = createFileAt(kCurrentDirectory, to, mode);
  if (!created) return created.failure();
  FileHandle output(std::move(*created));
  return writeAll(output.get(), text);
}

}  // namespace harrowmint::pack
