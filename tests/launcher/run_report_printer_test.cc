/*
 * Checks the exact wording of the report lines. A table pairs a report call with the line expected
 * from it; the loop makes the call on a fresh printer and compares all that reached standard
 * error, so a missing newline or an extra line fails too.
 */
#include "launcher/run_report_printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/captured_stderr.h"

namespace harrowmint {
namespace {

// Every line of the launcher but the final one comes from one call of the
// report; the printer words each exactly so.
TEST(RunReportPrinter, WritesEachLineOfTheLauncher) {
  struct Case {
    // Takes a RunReport, not the printer, so the call goes through the interface that the printer
    // implements.
    std::function<void(RunReport&)> call;
    std::string line;
  };
  // The table is kept by hand: a report call without a row here goes unchecked by this test.
  const Case cases[] = {
      {[](RunReport& r) { r.starting(); }, "Harrowmint self-extractor v1.3 starting...\n"},
      {[](RunReport& r) { r.plistUnreadable("/A.app/Contents/Info.plist", ErrorName::IsDir); },
       "Failed to read plist at /A.app/Contents/Info.plist: error.IsDir\n"},
      {[](RunReport& r) { r.originalBundle("/Applications/A.app"); }, "originalBundlePath: /Applications/A.app\n"},
      {[](RunReport& r) { r.payloadFound("A.tar.zst"); }, "compressedBundleFileName: A.tar.zst\n"},
      {[](RunReport& r) { r.tarPath("/w/self-extraction/A.tar"); }, "tarPath: /w/self-extraction/A.tar\n"},
      {[](RunReport& r) { r.decompressed(1234567); }, "Time taken to decompress: 1234567 ns\n"},
      {[](RunReport& r) { r.symlinkNotMade("A.app/l", "../t", ErrorName::AccessDenied); },
       "Warning: Could not create symlink A.app/l -> ../t: error.AccessDenied\n"},
      {[](RunReport& r) { r.untarred(-5); }, "Time taken to untar: -5 ns\n"},
      {[](RunReport& r) { r.bundleFound("A.app"); }, "bundleFileName: A.app\n"},
      {[](RunReport& r) { r.spawnFailed(ErrorName::SystemResources); },
       "Failed to spawn child process: error.SystemResources\n"},
  };
  for (const Case& c : cases) {
    RunReportPrinter printer;
    // Made anew in each round, so the text holds this case's output and nothing from an earlier
    // one.
    testing::CapturedStandardError captured;
    c.call(printer);
    EXPECT_EQ(captured.text(), c.line);
  }
}

}  // namespace
}  // namespace harrowmint
