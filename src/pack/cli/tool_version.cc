#include "pack/cli/tool_version.h"

#include <zstd.h>

#include "launcher/base/launcher_version.h"

namespace harrowmint::pack {

std::string versionText() {
  return "harrowmint-pack " + std::string(kPackToolVersion) + "\nlauncher: " + std::string(kLauncherTitle) +
         "\nlibzstd " + ZSTD_versionString() + "\n";
}

}  // namespace harrowmint::pack
