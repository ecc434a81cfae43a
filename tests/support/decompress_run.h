#pragma once

// One run of the Zstandard stage over a payload in a temporary folder, with
// what it leaves: its outcome, the tar file's bytes and its lines.

#include <cstddef>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace harrowmint::testing {

struct DecompressOutcome {
  std::string error;  // the error's name, or "ok"
  std::string tarPath;
  std::optional<std::string> tarBytes;  // nullopt when no tar file was made
  std::string standardError;
};

struct DecompressSetup {
  std::string payloadName = "app.tar.zst";
  std::string workspace = "workspace";  // below the temporary folder
  bool createWorkspace = true;
  size_t memoryLimit = 0;
};

// The payload written to dir/Resources/<payloadName> and decompressed into
// dir/<workspace> with T0 = 0, standard error captured.
DecompressOutcome decompress(const TempDir& dir, const std::string& payload, const DecompressSetup& setup = {});
DecompressOutcome decompress(const std::string& payload, const DecompressSetup& setup = {});

// Whether text is the stage's two lines of a success for tarPath.
bool isSuccessLog(const std::string& text, const std::string& tarPath);

}  // namespace harrowmint::testing
