#pragma once

#include <string_view>

#include "launcher/base/error_name.h"
#include "launcher/base/timestamp.h"

namespace harrowmint {

// What the unpacking stages (decompression and extraction) have to say while
// they run. The default of each call writes the launcher's own line through
// StageLog; a tool that runs the same stages for its own ends passes a report
// that keeps what it needs and shows nothing.
class UnpackReport {
 public:
  virtual ~UnpackReport() = default;
  // "tarPath: {s}\n", before the tar file is created.
  virtual void tarPath(std::string_view path);
  // "Time taken to decompress: {} ns\n"; elapsed counts from the run's T0.
  virtual void decompressed(Timestamp elapsed);
  // "Warning: Could not create symlink {s} -> {s}: {}\n"; extraction goes on.
  virtual void symlinkNotMade(std::string_view name, std::string_view target, ErrorName error);
  // "Time taken to untar: {} ns\n".
  virtual void untarred(Timestamp elapsed);
};

// The report that writes exactly the launcher's lines.
UnpackReport& launcherLines();

}  // namespace harrowmint
