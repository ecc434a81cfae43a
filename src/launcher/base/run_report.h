#pragma once

#include <string_view>

#include "launcher/base/error_name.h"
#include "launcher/base/timestamp.h"

namespace harrowmint {

// What the launcher's stages have to say while they run, one call for each
// line the launcher writes before its final one. No stage prints: each is
// handed the report of the run, whose printer (RunReportPrinter) writes the
// launcher's lines; a tool that runs some of the same stages passes its own
// report, which keeps what it needs and shows nothing.
class RunReport {
 public:
  virtual ~RunReport() = default;

  // The run begins: "Harrowmint self-extractor v<version> starting...\n"
  // (launcher_version.h).
  virtual void starting() = 0;
  // Contents/Info.plist could not be read: "Failed to read plist at {s}: {}\n".
  virtual void plistUnreadable(std::string_view plistPath, ErrorName error) = 0;
  // A translocated start goes on with the original bundle:
  // "originalBundlePath: {s}\n".
  virtual void originalBundle(std::string_view bundleRoot) = 0;
  // The payload found in Contents/Resources: "compressedBundleFileName: {s}\n".
  virtual void payloadFound(std::string_view fileName) = 0;
  // Before the tar file is created: "tarPath: {s}\n".
  virtual void tarPath(std::string_view path) = 0;
  // "Time taken to decompress: {} ns\n"; elapsed counts from the run's T0.
  virtual void decompressed(Timestamp elapsed) = 0;
  // "Warning: Could not create symlink {s} -> {s}: {}\n"; extraction goes on.
  virtual void symlinkNotMade(std::string_view name, std::string_view target, ErrorName error) = 0;
  // "Time taken to untar: {} ns\n".
  virtual void untarred(Timestamp elapsed) = 0;
  // The unpacked bundle found in the workspace: "bundleFileName: {s}\n".
  virtual void bundleFound(std::string_view fileName) = 0;
  // The relaunch child could not be created: "Failed to spawn child process: {}\n".
  virtual void spawnFailed(ErrorName error) = 0;
};

}  // namespace harrowmint
