/*
 * Runs the extract verb: it parses two operands and the switches, has extractApp do the work, and
 * reports the result as lines or as one JSON object. parseVerbArguments may end the verb with a
 * status of its own; otherwise extractApp fills an ExtractedApp, which both forms of the report
 * read, and report gives the exit status. Signal handling is set up before the extraction and
 * given back after the report, so those two calls stay paired around it.
 */
#include "pack/cli/extract_verb.h"

#include <string>

#include "launcher/base/allocator.h"
#include "pack/cli/command_line.h"
#include "pack/cli/verb.h"
#include "pack/readback/app_extraction.h"
#include "pack/report/name_encoding.h"
#include "pack/report/problem.h"
#include "pack/system/interruption.h"

namespace harrowmint::pack {

namespace {
constexpr std::string_view kExtractHelp =
    "usage: harrowmint-pack extract BUNDLE.app DIR [--json] [-q]\n"
    "\n"
    "Takes the app out of a shipped bundle: unpacks BUNDLE.app's payload (its first\n"
    "Contents/Resources/*.zst, as the launcher picks it) with the launcher's own\n"
    "stages, as a first start does (every content checksum compared), restores each\n"
    "entry's modification time from the archive's headers (the launcher applies\n"
    "none), and puts the archive's app at DIR/<App>.app, named as in the archive.\n"
    "DIR must be a folder; an existing DIR/<App>.app, of whatever kind, is refused\n"
    "and left as it is. The work is done in a hidden folder in DIR,\n"
    ".harrowmint-pack.extract-<pid>-<n>, which is always removed; the app appears\n"
    "only once complete. After the unpacking, every step works from folders held\n"
    "open, no link followed, and the app that arrives is checked to be the tree\n"
    "unpacked: one changed meanwhile ends the extract with nothing placed.\n"
    "SIGINT, SIGTERM or SIGHUP stops it at once: the folder is\n"
    "removed and the tool ends by the signal; one left by an extract that was\n"
    "killed outright is removed by the next extract into DIR. Standard tar cannot\n"
    "stand in: the launcher's archive keeps a link's target in the link's data.\n"
    "\n"
    "options:\n"
    "  --json       one JSON object on standard output instead of the lines:\n"
    "               \"bundle\", \"payload\", \"app\" (the path made), \"entries\" and\n"
    "               \"times_restored\" (entries whose modification time was set)\n"
    "  -q, --quiet  print only warnings and errors; the exit status tells the rest\n";

// Uses the member names that kExtractHelp lists, so a change here changes documented output. The
// paths go in through addBytesMember because a file name is a string of bytes that need not be
// UTF-8.
std::string extractionJson(const std::string& bundle, const ExtractedApp& extracted) {
  JsonValue json = JsonValue::object();
  addBytesMember(json, "bundle", bundle);
  addBytesMember(json, "payload", extracted.payload);
  addBytesMember(json, "app", extracted.app);
  json.add("entries", JsonValue::of(static_cast<uint64_t>(extracted.entries)))
      .add("times_restored", JsonValue::of(static_cast<uint64_t>(extracted.timesRestored)));
  return jsonText(json) + "\n";
}
}  // namespace

int runExtractVerb(const std::vector<std::string_view>& arguments, char* const*, ToolReportPrinter& printer) {
  const VerbSyntax syntax{
      "extract", kExtractHelp, {}, {"--json", "-q", "--quiet"}, 2, "extract takes BUNDLE.app and DIR"};
  Parsed parsed;
  // An engaged result is the exit status to end with. Past this line both operands are there,
  // which the indexing of positional below relies on.
  if (auto ended = parseVerbArguments(arguments, syntax, parsed, printer)) return *ended;
  bool json = false;
  for (const auto& option : parsed.options) json = json || option.first == "--json";
  // The JSON object is the whole of standard output.
  printer.setQuiet(json || wantsQuiet(parsed));
  Diagnostics diagnostics;
  catchInterruptionsFor(kInterruptibleExtract, diagnostics);
  Allocator allocator;
  ExtractedApp extracted;
  std::string bundle(parsed.positional[0]);
  ToolOutcome outcome = extractApp(allocator, bundle, parsed.positional[1], diagnostics, printer, extracted);
  if (outcome) {
    // With 42 entries of which 41 got their time back this reads "times: 41 of 42", so an entry
    // left without its time shows.
    printer.note("times: " + std::to_string(extracted.timesRestored) + " of " + std::to_string(extracted.entries) +
                 " modification times restored from the archive's headers");
    printer.note("extracted " + escapedForLine(extracted.app) + " (" + std::to_string(extracted.entries) + " entries)");
    // Written after a success alone: a failed extract prints no object, so a script has to look at
    // the exit status first.
    if (json) (void)printer.output(extractionJson(bundle, extracted));
  }
  // The messages have to be out before resumeInterruptions, where a signal that was held back can
  // end the tool.
  int status = report(outcome, diagnostics, printer);
  resumeInterruptions();
  return status;
}

}  // namespace harrowmint::pack
