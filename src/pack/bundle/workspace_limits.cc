/*
 * Judges whether the paths of a first start fit the limits on names and paths, without knowing the
 * home folder. Single names are measured first, since one that is too long fails under any home.
 * Then the workspace path is built below an empty home, the longest path in it is found, and the
 * bytes left over for a home decide between refusal, warning and nothing. The first problem found
 * is the only one returned.
 */
#include "pack/bundle/workspace_limits.h"

#include "launcher/base/file_calls.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/workspace_layout.h"
#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
// Gives the first piece between slashes that is over the limit, as a view into path. "ab/cd" is
// measured as 2 and 2 bytes, not 5.
std::optional<std::string_view> longComponent(std::string_view path) {
  while (!path.empty()) {
    size_t slash = path.find('/');
    // Without a slash, find gives npos and substr takes the whole rest; the loop then removes all
    // of it and ends.
    std::string_view piece = path.substr(0, slash);
    if (piece.size() > kMaxNameBytes) return piece;
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return std::nullopt;
}

Problem tooLong(Severity severity, std::string what) {
  return Problem{severity, ErrorName::NameTooLong, std::move(what)};
}

std::string shortened(std::string_view text) {
  // Keeps messages readable: 40 bytes are shown whole, while a 300-byte name becomes its first 32
  // bytes, "..." and "(300 bytes)".
  if (text.size() <= 40) return escapedForLine(text);
  return escapedForLine(text.substr(0, 32)) + "..." + " (" + std::to_string(text.size()) + " bytes)";
}
}  // namespace

std::optional<Problem> judgeWorkspacePaths(Allocator& allocator, std::string_view identifier, std::string_view name,
                                           std::initializer_list<std::string_view> inWorkspace) {
  for (auto [key, value] : {std::pair{"CFBundleIdentifier", identifier}, std::pair{"CFBundleName", name}}) {
    if (auto piece = longComponent(value)) {
      return tooLong(Severity::Refusal, std::string(key) + " \"" + shortened(value) + "\" makes a folder name of " +
                                            std::to_string(piece->size()) +
                                            " bytes in the workspace path, and a volume keeps names of at "
                                            "most 255: a first start would stop with NameTooLong; shorten it");
    }
  }
  for (std::string_view entry : inWorkspace) {
    // An entry is measured whole, not split at slashes, so each must be a single name.
    if (entry.size() > kMaxNameBytes) {
      return tooLong(Severity::Refusal,
                     "the workspace would hold " + shortened(entry) + ", a name of " + std::to_string(entry.size()) +
                         " bytes, and a volume keeps names of at most 255: a first start would stop with NameTooLong");
    }
  }
  // The paths are joined as the launcher joins them, below a home of no
  // length: what they add to the home is what counts.
  auto relativeDataDirectory = dataDirectoryBelowHome(allocator, identifier, name);
  if (!relativeDataDirectory) return std::nullopt;
  auto dataDirectory = joinPaths(allocator, {"/", *relativeDataDirectory});
  if (!dataDirectory) return std::nullopt;
  auto workspace = workspacePathIn(allocator, *dataDirectory);
  if (!workspace) return std::nullopt;
  // A home "/Users/x" (or "/Users/x/") joined with these adds its own bytes.
  size_t belowHome = workspace->size();
  std::string longestPath = "the workspace itself";
  for (std::string_view entry : inWorkspace) {
    // The 1 is the slash between the workspace and the entry. Only a strictly longer path replaces
    // the last, so the first of equals is named.
    if (workspace->size() + 1 + entry.size() > belowHome) {
      belowHome = workspace->size() + 1 + entry.size();
      longestPath = std::string(kWorkspaceName) + "/" + shortened(entry) + " in its workspace";
    }
  }
  // The comparison avoids unsigned wrap-around: a path that already fills the limit leaves 0
  // bytes, not a huge number.
  size_t roomForHome = belowHome >= kMaxPathBytes ? 0 : kMaxPathBytes - belowHome;
  std::string what = "the longest path of a first start, " + longestPath + ", is " + std::to_string(belowHome) +
                     " bytes below the home folder (CFBundleIdentifier " + std::to_string(identifier.size()) +
                     " bytes, CFBundleName " + std::to_string(name.size()) + ")";
  // With a limit of 1023, 990 bytes below the home leave 33, less than the 39 required, so it is
  // refused: 39 + 990 is 1029.
  if (roomForHome < kRequiredHomeBytes) {
    return tooLong(Severity::Refusal,
                   what + ": under a home of /Users/ and 32 bytes it is " +
                       std::to_string(kRequiredHomeBytes + belowHome) +
                       " bytes, over the launcher's limit of 1023, so a first start would stop with NameTooLong; "
                       "shorten CFBundleIdentifier or CFBundleName");
  }
  // Reached only with room for at least 39 bytes. With the same limit, 900 bytes leave 123, under
  // 128, and give a warning; 800 leave 223 and pass.
  if (roomForHome < kRoomyHomeBytes) {
    return tooLong(Severity::Warning,
                   what + ", so it fits the launcher's limit of 1023 bytes only under a home of at most " +
                       std::to_string(roomForHome) + " bytes; a longer home ends a first start with NameTooLong");
  }
  return std::nullopt;
}

}  // namespace harrowmint::pack
