#include "pack/tool_version.h"

#include <zstd.h>

namespace harrowmint::pack {

std::string versionText() {
  return "harrowmint-pack " + std::string(kPackToolVersion) + "\nlauncher: Harrowmint self-extractor v" +
         std::string(kLauncherVersion) + "\nlibzstd " + ZSTD_versionString() + "\n";
}

}  // namespace harrowmint::pack
