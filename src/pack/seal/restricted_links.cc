#include "pack/seal/restricted_links.h"

#include "launcher/base/file_calls.h"

namespace harrowmint::pack {

namespace {
// Whether an absolute target names something below /System/ or /Library/,
// without a "." or ".." piece that could lead it elsewhere.
bool intoTheSystem(std::string_view target) {
  if (!target.starts_with("/System/") && !target.starts_with("/Library/")) return false;
  size_t start = 1;
  bool named = false;
  while (start < target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view piece = target.substr(start, end - start);
    if (piece == "." || piece == "..") return false;
    if (!piece.empty() && start > 1) named = true;
    start = end + 1;
  }
  return named;
}

std::optional<std::string> resolved(const std::string& path) {
  PathBuffer buffer;
  auto real = realPath(path, buffer);
  if (!real) return std::nullopt;
  return std::string(*real);
}

bool below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}
}  // namespace

std::optional<std::string> restrictedLinkProblem(const std::string& outermost, const std::string& sealRoot,
                                                 const std::string& linkPath, std::string_view target) {
  if (target.starts_with('/')) {
    if (intoTheSystem(target)) return std::nullopt;
    return std::string("a symbolic link to an absolute path outside /System/ and /Library/, which macOS refuses");
  }
  size_t slash = linkPath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : linkPath.substr(0, slash);
  auto to = resolved(folder + "/" + std::string(target));
  auto top = resolved(outermost);
  if (!to || !top) return std::string("a symbolic link whose target does not exist, which macOS refuses");
  if (!below(*to, *top)) return std::string("a symbolic link that leads out of the bundle, which macOS refuses");
  if (auto root = resolved(sealRoot); root && below(*to, *root)) {
    std::string_view inside = std::string_view(*to).substr(root->size() + 1);
    std::string_view first = inside.substr(0, inside.find('/'));
    if (first == "_CodeSignature" || first == "CodeResources" || first == "_MASReceipt")
      return std::string("a symbolic link to ") + std::string(first) + ", which the seal leaves out; macOS refuses it";
  }
  return std::nullopt;
}

}  // namespace harrowmint::pack
