/*
 * Picks the folder a seal starts at by the first layout that fits: Contents, then
 * Versions/Current, then the bundle's own folder.
 */
#include "pack/seal/seal_root.h"

#include <span>
#include <string_view>

#include "launcher/base/file_calls.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/seal/seal_files.h"

namespace harrowmint::pack {

SealRoot sealRootOf(const std::string& folder, const std::string& shown) {
  if (isFolder(inBundle(folder, kContents)))
    return {inBundle(folder, kContents), pathBelow(shown, kContents), "Info.plist", "MacOS/"};
  if (isFolder(folder + "/Versions/Current")) {
    std::string version = "Current";
    char buffer[kMaxPathBytes + 1];
    auto target = readLinkAt(kCurrentDirectory, folder + "/Versions/Current", std::span<char>(buffer, sizeof buffer));
    // A link to "A" gives the root Versions/A; a target such as "../A" holds a slash, so version
    // stays "Current".
    if (target && !target->empty() && target->find('/') == std::string_view::npos && *target != "." && *target != "..")
      version = std::string(*target);
    return frameworkVersionRoot(folder, shown, version);
  }
  return {folder, shown, "Info.plist", ""};
}

SealRoot frameworkVersionRoot(const std::string& folder, const std::string& shown, const std::string& version) {
  // With shown empty, pathBelow gives "Versions/A", without a leading slash.
  return {folder + "/Versions/" + version, pathBelow(shown, "Versions/" + version), "Resources/Info.plist", "", true};
}

}  // namespace harrowmint::pack
