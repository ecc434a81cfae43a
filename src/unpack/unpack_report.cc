/*
 * Formats each event of the unpacking stages as one stageLog line, so a subclass that overrides a
 * call replaces that line alone. launcherLines hands out one shared instance, built on the first
 * call and kept until the program ends.
 */
#include "unpack/unpack_report.h"

#include "launcher/base/stage_log.h"

namespace harrowmint {

void UnpackReport::tarPath(std::string_view path) { stageLog("tarPath: {s}\n", {LogArg::text(path)}); }

void UnpackReport::decompressed(Timestamp elapsed) {
  stageLog("Time taken to decompress: {} ns\n", {LogArg::number(elapsed)});
}

void UnpackReport::symlinkNotMade(std::string_view name, std::string_view target, ErrorName error) {
  stageLog("Warning: Could not create symlink {s} -> {s}: {}\n",
           {LogArg::text(name), LogArg::text(target), LogArg::error(error)});
}

void UnpackReport::untarred(Timestamp elapsed) { stageLog("Time taken to untar: {} ns\n", {LogArg::number(elapsed)}); }

UnpackReport& launcherLines() {
  static UnpackReport lines;
  return lines;
}

}  // namespace harrowmint
