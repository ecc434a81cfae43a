/*
 * Judges one symbolic link of a seal: an absolute target by its text alone, a relative one by
 * where it ends once the links on its way are resolved. The first rule broken gives the message.
 */
#include "pack/seal/restricted_links.h"

#include "launcher/base/file_calls.h"
#include "pack/source/source_walk.h"

namespace harrowmint::pack {

namespace {
std::optional<std::string> resolved(const std::string& path) {
  PathBuffer buffer;
  auto real = realPath(path, buffer);
  if (!real) return std::nullopt;
  return std::string(*real);
}

bool below(const std::string& path, const std::string& folder) {
  // The slash test keeps siblings out: /a/Apple/x starts with the folder /a/App but has 'l' at
  // index 6. A folder is not below itself.
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}
}  // namespace

std::optional<std::string> restrictedLinkProblem(const std::string& outermost, const std::string& sealRoot,
                                                 const std::string& linkPath, std::string_view target) {
  if (target.starts_with('/')) {
    if (linkIntoTheSystem(target)) return std::nullopt;
    return std::string("a symbolic link to an absolute path outside /System/ and /Library/, which macOS refuses");
  }
  size_t slash = linkPath.rfind('/');
  // A relative target counts from the folder that holds the link.
  std::string folder = slash == std::string::npos ? std::string(".") : linkPath.substr(0, slash);
  auto to = resolved(folder + "/" + std::string(target));
  auto top = resolved(outermost);
  if (!to || !top) return std::string("a symbolic link whose target does not exist, which macOS refuses");
  if (!below(*to, *top)) return std::string("a symbolic link that leads out of the bundle, which macOS refuses");
  if (auto root = resolved(sealRoot); root && below(*to, *root)) {
    // With the root /b/Contents, /b/Contents/_CodeSignature/x gives _CodeSignature as first; the
    // same name deeper down is not refused here.
    std::string_view inside = std::string_view(*to).substr(root->size() + 1);
    std::string_view first = inside.substr(0, inside.find('/'));
    if (first == "_CodeSignature" || first == "CodeResources" || first == "_MASReceipt")
      return std::string("a symbolic link to ") + std::string(first) + ", which the seal leaves out; macOS refuses it";
  }
  return std::nullopt;
}

}  // namespace harrowmint::pack
