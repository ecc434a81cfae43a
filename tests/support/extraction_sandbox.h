#pragma once

// A workspace for the extraction stage's tests: a sibling folder beside it
// that nothing may ever reach, extraction with its lines captured, and
// listings that never follow a link.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"
#include "support/temp_dir.h"

namespace harrowmint::testing {

// The process's file-creation mask, set for as long as the object lives.
class FileCreationMask {
 public:
  explicit FileCreationMask(mode_t mask);
  ~FileCreationMask();

 private:
  mode_t saved_;
};

// extractArchive as a tool runs it: the launcher's lines on standard error,
// and its handles closed when it returns.
Status extractArchiveAndClose(std::string_view workspacePath, std::string_view tarPath);

class ExtractionSandbox {
 public:
  ExtractionSandbox();
  std::filesystem::path workspace() const { return root_ / "ws"; }
  std::filesystem::path outside() const { return root_ / "outside"; }
  std::filesystem::path tarPath() const { return workspace() / "Example.tar"; }

  struct Outcome {
    Status status;
    std::string log;
  };
  // Writes the archive as the tar file and extracts it, standard error
  // captured.
  Outcome extract(const std::string& archive);

  // Everything below dir as sorted "path/" (directory), "path" (file) or
  // "path -> target" (link) lines, the tar file left out.
  std::vector<std::string> listing(const std::filesystem::path& dir) const;
  std::vector<std::string> made() const { return listing(workspace()); }

  // Nothing beside the workspace and the watched folder, and that one empty.
  void expectNothingOutside(const std::string& what) const;

 private:
  TempDir root_;
};

mode_t permissionBits(const std::filesystem::path& path);
std::string errorText(const Status& status);
// "timing" when log is exactly the line "Time taken to untar: {} ns\n".
std::string timingOnly(const std::string& log);

}  // namespace harrowmint::testing
