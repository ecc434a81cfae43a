#include "launcher/run_report_printer.h"

#include "launcher/base/launcher_version.h"
#include "launcher/base/stage_log.h"

namespace harrowmint {

namespace {
constexpr std::string_view kStarting = " starting...\n";
constexpr std::string_view kBanner = detail::kJoined<kLauncherTitle, kStarting>.view();
}  // namespace

void RunReportPrinter::starting() { stageLog(kBanner); }

void RunReportPrinter::plistUnreadable(std::string_view plistPath, ErrorName error) {
  stageLog("Failed to read plist at {s}: {}\n", {LogArg::text(plistPath), LogArg::error(error)});
}

void RunReportPrinter::originalBundle(std::string_view bundleRoot) {
  stageLog("originalBundlePath: {s}\n", {LogArg::text(bundleRoot)});
}

void RunReportPrinter::payloadFound(std::string_view fileName) {
  stageLog("compressedBundleFileName: {s}\n", {LogArg::text(fileName)});
}

void RunReportPrinter::tarPath(std::string_view path) { stageLog("tarPath: {s}\n", {LogArg::text(path)}); }

void RunReportPrinter::decompressed(Timestamp elapsed) {
  stageLog("Time taken to decompress: {} ns\n", {LogArg::number(elapsed)});
}

void RunReportPrinter::symlinkNotMade(std::string_view name, std::string_view target, ErrorName error) {
  stageLog("Warning: Could not create symlink {s} -> {s}: {}\n",
           {LogArg::text(name), LogArg::text(target), LogArg::error(error)});
}

void RunReportPrinter::untarred(Timestamp elapsed) {
  stageLog("Time taken to untar: {} ns\n", {LogArg::number(elapsed)});
}

void RunReportPrinter::bundleFound(std::string_view fileName) {
  stageLog("bundleFileName: {s}\n", {LogArg::text(fileName)});
}

void RunReportPrinter::spawnFailed(ErrorName error) {
  stageLog("Failed to spawn child process: {}\n", {LogArg::error(error)});
}

}  // namespace harrowmint
