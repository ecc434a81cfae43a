/*
 * Turns each event of a run into one line of text and hands the whole line to stageLog in a single
 * call. The methods share no state, so each line depends only on its own arguments.
 */
#include "launcher/run_report_printer.h"

#include "launcher/base/launcher_version.h"
#include "launcher/base/stage_log.h"

namespace harrowmint {

namespace {
constexpr std::string_view kStarting = " starting...\n";
// Joined during compilation, so starting() passes the title and its ending as one ready piece.
constexpr std::string_view kBanner = detail::kJoined<kLauncherTitle, kStarting>.view();
}  // namespace

void RunReportPrinter::starting() { stageLog({kBanner}); }

void RunReportPrinter::plistUnreadable(std::string_view plistPath, ErrorName error) {
  stageLog({"Failed to read plist at ", plistPath, ": ", LogPiece::error(error), "\n"});
}

void RunReportPrinter::originalBundle(std::string_view bundleRoot) {
  stageLog({"originalBundlePath: ", bundleRoot, "\n"});
}

void RunReportPrinter::payloadFound(std::string_view fileName) {
  stageLog({"compressedBundleFileName: ", fileName, "\n"});
}

void RunReportPrinter::tarPath(std::string_view path) { stageLog({"tarPath: ", path, "\n"}); }

// The number is printed as given, with no conversion, so elapsed must already be in nanoseconds.
void RunReportPrinter::decompressed(Timestamp elapsed) {
  stageLog({"Time taken to decompress: ", LogPiece::number(elapsed), " ns\n"});
}

// The link's own name comes before the arrow and what it points to after it.
void RunReportPrinter::symlinkNotMade(std::string_view name, std::string_view target, ErrorName error) {
  stageLog({"Warning: Could not create symlink ", name, " -> ", target, ": ", LogPiece::error(error), "\n"});
}

void RunReportPrinter::untarred(Timestamp elapsed) {
  stageLog({"Time taken to untar: ", LogPiece::number(elapsed), " ns\n"});
}

void RunReportPrinter::bundleFound(std::string_view fileName) { stageLog({"bundleFileName: ", fileName, "\n"}); }

void RunReportPrinter::spawnFailed(ErrorName error) {
  stageLog({"Failed to spawn child process: ", LogPiece::error(error), "\n"});
}

}  // namespace harrowmint
