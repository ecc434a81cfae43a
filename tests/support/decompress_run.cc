/*
 * Runs decompressPayload once over a payload written to disk and gathers the error name, the
 * captured lines and the bytes of the tar file. The shorter overload makes its own folder and
 * hands over to the longer one. The captured lines can then be checked with isSuccessLog.
 */
#include "support/decompress_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "launcher/base/allocator.h"
#include "launcher/base/error_name.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/workspace_layout.h"
#include "launcher/run_report_printer.h"
#include "support/captured_stderr.h"
#include "unpack/decompress_payload.h"

namespace harrowmint::testing {

DecompressOutcome decompress(const TempDir& dir, const std::string& payload, const DecompressSetup& setup) {
  std::filesystem::path payloadPath = dir / ("Resources/" + setup.payloadName);
  writeFile(payloadPath, payload);
  std::filesystem::path workspace = dir / setup.workspace;
  if (setup.createWorkspace) std::filesystem::create_directories(workspace);

  Allocator allocator;
  allocator.setLimitForTesting(setup.memoryLimit);
  PayloadResources resources;
  auto opened = openForReading(kCurrentDirectory, payloadPath.string());
  EXPECT_TRUE(opened.ok());
  if (opened) resources.payload = std::move(*opened);

  DecompressOutcome outcome;
  {
    // The capture ends with this block, so descriptor 2 is restored before the resources are
    // released.
    CapturedStandardError captured;
    RunReportPrinter printer;
    // The tar path as the workspace stage names it for the run.
    auto tarPath = tarPathIn(allocator, workspace.string(), payloadPath.string());
    // A failure to build the path is reported in the outcome just as a failed decompression is.
    Status decompressed = tarPath ? decompressPayload(allocator, resources, *tarPath, 0, printer) : tarPath.failure();
    outcome.standardError = captured.text();
    if (decompressed) {
      outcome.error = "ok";
      outcome.tarPath = std::string(*tarPath);
    } else {
      outcome.error = std::string(errorNameText(decompressed.error()));
    }
  }
  releasePayloadResources(allocator, resources);
  // Only the last extension goes: "app.tar.zst" gives "app.tar". The file is looked for after a
  // failure too, so tarBytes also shows a tar left behind by a failed run.
  std::filesystem::path tarFile = workspace / setup.payloadName.substr(0, setup.payloadName.rfind('.'));
  if (std::filesystem::exists(tarFile)) outcome.tarBytes = readFile(tarFile);
  return outcome;
}

DecompressOutcome decompress(const std::string& payload, const DecompressSetup& setup) {
  TempDir dir;
  return decompress(dir, payload, setup);
}

bool isSuccessLog(const std::string& text, const std::string& tarPath) {
  std::string prefix = "tarPath: " + tarPath + "\n";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  static const std::regex timing("Time taken to decompress: -?[0-9]+ ns\n");
  // The whole remainder must match, so a further line after the timing makes this false.
  return std::regex_match(text.substr(prefix.size()), timing);
}

}  // namespace harrowmint::testing
