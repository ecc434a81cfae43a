#include "pack/system/file_operations.h"

#include <errno.h>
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

ErrorName modificationTimeErrorName(int code) {
  switch (code) {
    case ENOENT:
      return ErrorName::FileNotFound;
    case EACCES:
      return ErrorName::AccessDenied;
    case EPERM:
      return ErrorName::PermissionDenied;
    case EROFS:
      return ErrorName::ReadOnlyFileSystem;
    case ENAMETOOLONG:
      return ErrorName::NameTooLong;
    case ENOTDIR:
      return ErrorName::NotDir;
    case ELOOP:
      return ErrorName::SymLinkLoop;
    case EINVAL:
      return ErrorName::InvalidArgument;
    case EIO:
      return ErrorName::InputOutput;
    default:
      return ErrorName::Unexpected;
  }
}

Status setModificationTime(std::string_view path, uint64_t seconds) {
  return setModificationTimeAt(AT_FDCWD, path, seconds);
}

Status setModificationTimeAt(int dir, std::string_view name, uint64_t seconds) {
  PathBuffer buffer;
  if (auto fits = toPathBuffer(name, buffer); !fits) return fits;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(dir, buffer.bytes, times, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failure{modificationTimeErrorName(errno)};
  }
  return {};
}

Status setModificationTimeOf(int fd, uint64_t seconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::futimens(fd, times) != 0) return Failure{modificationTimeErrorName(errno)};
  return {};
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
