/*
 * Extracts archives into a workspace folder that has a watched sibling, and turns the results into
 * text that tests can compare. An extraction writes the tar into the workspace, runs the stage
 * with standard error captured and returns status and log. The listings are built on tree
 * snapshots, and the check for escaped entries uses a listing of the sibling folder.
 */
#include "support/extraction_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "launcher/base/error_name.h"
#include "launcher/run_report_printer.h"
#include "support/captured_stderr.h"
#include "support/tree_snapshot.h"
#include "unpack/extract_archive.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

// umask returns the mask it replaces, which the destructor puts back.
FileCreationMask::FileCreationMask(mode_t mask) : saved_(::umask(mask)) {}
FileCreationMask::~FileCreationMask() { ::umask(saved_); }

Status extractArchiveAndClose(std::string_view workspacePath, std::string_view tarPath) {
  ExtractionHandles handles;
  RunReportPrinter printer;
  return extractArchive(workspacePath, tarPath, handles, printer);
}

ExtractionSandbox::ExtractionSandbox() {
  fs::create_directory(workspace());
  fs::create_directory(outside());
}

ExtractionSandbox::Outcome ExtractionSandbox::extract(const std::string& archive) {
  writeFile(tarPath(), archive);
  CapturedStandardError captured;
  Status status = extractArchiveAndClose(workspace().string(), tarPath().string());
  // The text is copied into the result before captured is destroyed.
  return {status, captured.text()};
}

std::vector<std::string> ExtractionSandbox::listing(const fs::path& dir) const {
  std::vector<std::string> lines;
  // Seen from the workspace the left-out path is "Example.tar"; seen from outside() it is
  // "../ws/Example.tar", which names nothing below that folder.
  for (const auto& [path, entry] :
       snapshotTree(dir, {tarPath().lexically_relative(dir).string()}, TreeDetail::Content)) {
    if (entry.starts_with("link ")) {
      lines.push_back(path + " -> " + entry.substr(5));
    } else if (entry.starts_with("dir")) {
      lines.push_back(path + "/");
    } else {
      lines.push_back(path);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void ExtractionSandbox::expectNothingOutside(const std::string& what) const {
  std::vector<std::string> besideWorkspace;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_.path())) {
    besideWorkspace.push_back(entry.path().filename().string());
  }
  std::sort(besideWorkspace.begin(), besideWorkspace.end());
  // Equality also fails when one of the two folders has gone.
  EXPECT_EQ(besideWorkspace, std::vector<std::string>({"outside", "ws"})) << what;
  EXPECT_EQ(listing(outside()), std::vector<std::string>()) << what;
}

mode_t permissionBits(const fs::path& path) {
  struct stat status;
  // lstat gives a link's own bits, not its target's. The failure value lies outside 07777, so it
  // can't pass for real permissions.
  if (::lstat(path.c_str(), &status) != 0) return static_cast<mode_t>(-1);
  return status.st_mode & 07777;
}

std::string errorText(const Status& status) {
  return status.ok() ? "success" : std::string(errorNameText(status.error()));
}

std::string timingOnly(const std::string& log) {
  const std::string head = "Time taken to untar: ";
  const std::string tail = " ns\n";
  // A log no longer than head and tail together has no figure, so number[0] below always exists.
  if (log.size() <= head.size() + tail.size() || log.compare(0, head.size(), head) != 0 ||
      log.compare(log.size() - tail.size(), tail.size(), tail) != 0) {
    return log;
  }
  std::string number = log.substr(head.size(), log.size() - head.size() - tail.size());
  // One minus sign is allowed: "-12" passes, while "-" alone becomes empty and the log comes back
  // unchanged.
  if (number[0] == '-') number.erase(0, 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return log;
  return "timing";
}

}  // namespace harrowmint::testing
