/*
 * Puts together the --version text from compile-time constants, the linked libzstd and a look at
 * the launcher on disk; a failed look becomes the text of its own line, so that the lines around
 * it still appear.
 */
#include "pack/cli/tool_version.h"

#include <zstd.h>

#include "launcher/base/allocator.h"
#include "launcher/base/launcher_version.h"
#include "pack/macho/macho_format.h"
#include "pack/packing/pack_plan.h"
#include "pack/report/name_encoding.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

namespace {
std::string shippedLauncherLine() {
  Allocator allocator;
  auto path = defaultLauncherPath(allocator);
  if (!path) return withError("ships: no launcher found beside the tool; pack needs --launcher PATH", path.error());
  auto format = readLauncherFormat(*path);
  if (!format) return withError("ships: " + escapedForLine(*path) + ", which cannot be read", format.error());
  return "ships: " + escapedForLine(*path) + " (" + format->description() + ")";
}
}  // namespace

std::string versionText() {
  // shippedLauncherLine ends without a newline in each of its cases, so it is added here.
  return "harrowmint-pack " + std::string(kPackToolVersion) + "\nlauncher: " + std::string(kLauncherTitle) + "\n" +
         shippedLauncherLine() + "\nlibzstd " + ZSTD_versionString() + "\n" + std::string(kCopyright) + "\n";
}

}  // namespace harrowmint::pack
