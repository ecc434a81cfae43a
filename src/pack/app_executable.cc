#include "pack/app_executable.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "pack/launcher_format.h"
#include "pack/name_encoding.h"
#include "pack/source_files.h"
#include "pack/tool_outcome.h"

namespace harrowmint::pack {

std::optional<std::string> appExecutableProblem(int bundle, std::string_view executableName) {
  if (executableName.empty() || executableName == "." || executableName == ".." ||
      executableName.find('/') != std::string_view::npos || executableName.find('\0') != std::string_view::npos) {
    return "CFBundleExecutable \"" + escapedForLine(executableName) +
           "\" is not a plain file name in Contents/MacOS, so macOS has nothing to start there";
  }
  std::string relative = "Contents/MacOS/" + escapedForLine(executableName);
  auto folder = openBelow(bundle, "Contents/MacOS", O_RDONLY | O_DIRECTORY);
  if (!folder) {
    if (folder.error() == ErrorName::FileNotFound) {
      return withError(relative + " (CFBundleExecutable) is missing", folder.error()) +
             ", so macOS has nothing to start";
    }
    return withError(relative +
                         " (CFBundleExecutable) is not in a real folder Contents/MacOS: a symbolic link or a "
                         "file stands on the way",
                     folder.error());
  }
  auto status = pathStatusAt(folder->get(), executableName, /*followLast=*/false);
  if (!status) {
    return withError(relative + " (CFBundleExecutable) is missing", status.error()) + ", so macOS has nothing to start";
  }
  if (S_ISLNK(status->st_mode)) return relative + " (CFBundleExecutable) is a symbolic link, not the program itself";
  if (!S_ISREG(status->st_mode)) return relative + " (CFBundleExecutable) is not a regular file";
  if ((status->st_mode & 0111) == 0) return relative + " (CFBundleExecutable) has no execute permission (chmod +x)";
  auto opened = openAt(folder->get(), executableName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!opened) return withError(relative + " (CFBundleExecutable) cannot be read", opened.error());
  char head[kMachOHeadBytes];
  auto got = readFull(opened->get(), head);
  if (!got) return withError(relative + " (CFBundleExecutable) cannot be read", got.error());
  LauncherFormat format = describeLauncher(std::string_view(head, *got), static_cast<uint64_t>(status->st_size));
  if (!format.machO) {
    std::string kind = format.description.substr(0, format.description.find(" ("));
    return relative + " (CFBundleExecutable) is not a Mach-O program" +
           (kind == "not Mach-O" ? std::string() : " (" + kind + ")") +
           ": an app's executable must be one, and code that is not Mach-O keeps its signature in extended "
           "attributes, which the archive does not carry";
  }
  return std::nullopt;
}

}  // namespace harrowmint::pack
