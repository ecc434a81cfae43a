#include "pack/bundle/app_executable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/macho/architecture_cut.h"
#include "pack/macho/macho_format.h"
#include "pack/report/name_encoding.h"
#include "pack/report/problem.h"
#include "pack/system/open_below.h"

namespace harrowmint::pack {

namespace {
// A refusal that the sentence names.
Problem refusal(std::string what) {
  return Problem{Severity::Refusal, ErrorName::FileNotFound, std::move(what), Naming::Unnamed, {}};
}
// A refusal named by the call that failed, given in parentheses.
Problem refusal(std::string what, ErrorName error, std::string then = {}) {
  return Problem{Severity::Refusal, error, std::move(what), Naming::Parenthesised, std::move(then)};
}
}  // namespace

std::optional<Problem> appExecutableProblem(int bundle, std::string_view executableName) {
  if (executableName.empty() || executableName == "." || executableName == ".." ||
      executableName.find('/') != std::string_view::npos || executableName.find('\0') != std::string_view::npos) {
    return refusal("CFBundleExecutable \"" + escapedForLine(executableName) +
                   "\" is not a plain file name in Contents/MacOS, so macOS has nothing to start there");
  }
  std::string relative = inBundle(kMacOS, escapedForLine(executableName)) + " (CFBundleExecutable)";
  auto folder = openBelow(bundle, kMacOS, O_RDONLY | O_DIRECTORY);
  if (!folder) {
    if (folder.error() == ErrorName::FileNotFound) {
      return refusal(relative + " is missing", folder.error(), ", so macOS has nothing to start");
    }
    return refusal(relative + " is not in a real folder Contents/MacOS: a symbolic link or a file stands on the way",
                   folder.error());
  }
  // Judged by the file opened, so that nothing put in its place after a
  // look is what is read.
  auto opened = openAt(folder->get(), executableName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  auto status = opened ? fileStatus(opened->get()) : pathStatusAt(folder->get(), executableName, false);
  if (!status) {
    if (opened) return refusal(relative + " cannot be read", status.error());
    return refusal(relative + " is missing", status.error(), ", so macOS has nothing to start");
  }
  if (S_ISLNK(status->st_mode)) return refusal(relative + " is a symbolic link, not the program itself");
  if (!S_ISREG(status->st_mode)) return refusal(relative + " is not a regular file");
  if ((status->st_mode & 0111) == 0) return refusal(relative + " has no execute permission (chmod +x)");
  // Only named by a look once the open failed: nothing is read from it.
  if (!opened) return refusal(relative + " cannot be read", opened.error());
  char head[kMachOHeadBytes];
  auto got = readFull(opened->get(), head);
  if (!got) return refusal(relative + " cannot be read", got.error());
  LauncherFormat format = describeLauncher(std::string_view(head, *got), static_cast<uint64_t>(status->st_size));
  if (!format.machO) {
    std::string_view kind = notMachOKindName(format.described.kind);
    return refusal(relative + " is not a Mach-O program" +
                   (kind.empty() ? std::string() : " (" + std::string(kind) + ")") +
                   ": an app's executable must be one, and code that is not Mach-O keeps its signature in extended "
                   "attributes, which the archive does not carry");
  }
  return std::nullopt;
}

std::vector<uint32_t> appCpuTypes(int bundle, std::string_view executableName) {
  auto opened = openBelow(bundle, "Contents/MacOS/" + std::string(executableName), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return {};
  auto status = fileStatus(opened->get());
  if (!status || !S_ISREG(status->st_mode)) return {};
  char head[kMachOHeadBytes];
  auto got = readFull(opened->get(), head);
  if (!got) return {};
  return cpuTypesOf(std::string_view(head, *got), static_cast<uint64_t>(status->st_size));
}

}  // namespace harrowmint::pack
