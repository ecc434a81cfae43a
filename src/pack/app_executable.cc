#include "pack/app_executable.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "pack/tool_outcome.h"

namespace harrowmint::pack {

std::optional<std::string> appExecutableProblem(std::string_view bundlePath, std::string_view executableName) {
  std::string relative = "Contents/MacOS/" + std::string(executableName);
  auto status = pathStatusAt(kCurrentDirectory, std::string(bundlePath) + "/" + relative, /*followLast=*/false);
  if (!status) {
    return withError(relative + " (CFBundleExecutable) is missing", status.error()) + ", so macOS has nothing to start";
  }
  if (S_ISLNK(status->st_mode)) return relative + " (CFBundleExecutable) is a symbolic link, not the program itself";
  if (!S_ISREG(status->st_mode)) return relative + " (CFBundleExecutable) is not a regular file";
  if ((status->st_mode & 0111) == 0) return relative + " (CFBundleExecutable) has no execute permission (chmod +x)";
  return std::nullopt;
}

}  // namespace harrowmint::pack
