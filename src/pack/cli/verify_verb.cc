/*
 * Runs the verify verb: it reads the options, hands the one operand to verifyBundle and tells the
 * result as lines or as one JSON object. With --json the printer gathers the facts while the
 * checks run, and verificationJson joins them with the outcome and the collected warnings and
 * refusals once they are done. Either way report then prints the problems on standard error and
 * gives the exit status. Interruptions are caught from before the anchors are read until the
 * report is printed.
 */
#include "pack/cli/verify_verb.h"

#include <algorithm>
#include <string>

#include "launcher/base/allocator.h"
#include "pack/cli/anchor_option.h"
#include "pack/cli/command_line.h"
#include "pack/cli/verb.h"
#include "pack/readback/bundle_verification.h"
#include "pack/report/name_encoding.h"
#include "pack/report/problem.h"
#include "pack/system/interruption.h"

namespace harrowmint::pack {

namespace {
// Printed as it stands by parseVerbArguments. The options named here and those in the VerbSyntax
// of runVerifyVerb are two separate lists, so a new option has to go into both.
constexpr std::string_view kVerifyHelp =
    "usage: harrowmint-pack verify BUNDLE.app [--strict] [--anchor CERT.pem]... [--json]\n"
    "                              [-q]\n"
    "\n"
    "Checks that a first start of BUNDLE.app would succeed: reads its identity from\n"
    "Contents/Info.plist with the launcher's own lookup, names the launcher's format\n"
    "(with a warning when macOS cannot start it: not Mach-O, a slice that is not a\n"
    "64-bit macOS executable for arm64 or x86_64, or an arm64 slice unsigned),\n"
    "finds the payload (not named *.app.zst), unpacks it with the launcher's own\n"
    "stages into a temporary folder (every content checksum compared), checks that\n"
    "every entry was made as the archive says and that there is exactly one\n"
    "top-level bundle, a folder (not backup.app in any case) whose own Info.plist\n"
    "names a plain file name, a Mach-O executable in its Contents/MacOS, and\n"
    "names the app's architectures beside the launcher's. Fails\n"
    "where a first start would fail, lose a file or take another bundle: a\n"
    "symbolic link as Contents, Contents/MacOS, the executable,\n"
    "Contents/Resources, Info.plist or the payload, in the bundle or in the\n"
    "archive's app, two payloads (*.zst), an\n"
    "Info.plist or payload that is a FIFO or another special file, names in one\n"
    "folder that the default macOS volume takes for one (case, Unicode form; each\n"
    "name taken without \".\" and empty components, as the launcher makes it),\n"
    "workspace paths over the launcher's limits under a home of /Users/ and 32\n"
    "bytes, a launcher that runs on an architecture the app has not. Warns when\n"
    "a longer home could push them over, and when the\n"
    "payload's frames carry no content checksum (damage would go unseen).\n"
    "Prints each check, names and values escaped; exits 0 when all\n"
    "pass, 1 with the reason otherwise. The temporary folder is removed afterwards,\n"
    "also at once on SIGINT, SIGTERM or SIGHUP, which then end the tool; one left\n"
    "by a verify that was killed outright is removed by the next list or verify.\n"
    "Like pack, it warns about links in the archive that are absolute or leave the\n"
    "app, files in Contents/MacOS that are not Mach-O (their signature is lost),\n"
    "AppleDouble ._* files, and an LSMinimumSystemVersion below the launcher's.\n"
    "Last, it checks the installed app's code signature as macOS does when it\n"
    "is first opened: its seal (_CodeSignature/CodeResources: every file, none\n"
    "added), every page and special slot of every executable, nested code by its\n"
    "cdhash, and the CMS signature of each (verified with libcrypto: bound to\n"
    "every code directory, chained to Apple's roots at its secure timestamp's\n"
    "time, the timestamp's own chain), and who signed it, from the certificates,\n"
    "in one line (\"signature: Developer ID Application: Example Corp\n"
    "(ABCDE12345), timestamp 2023-03-13 01:26 UTC, chain to Apple Root CA,\n"
    "hardened runtime; seal: 37 files hold; ticket: none\"), each path that does\n"
    "not hold named, and then that macOS will refuse the app; an unsigned or ad\n"
    "hoc app, one without a secure timestamp, the hardened runtime or a ticket\n"
    "gets a warning. It checks the download itself, BUNDLE.app's own signature,\n"
    "the same way (\"download signature: ...\"): one not signed with a Developer\n"
    "ID, as pack writes them, gets a warning that macOS will refuse to open it\n"
    "from the internet. It also checks that the bundle's Info.plist names the\n"
    "app the payload holds (identifier and name).\n"
    "\n"
    "options:\n"
    "  --strict     fail where pack --strict refuses what the bundle ships: a\n"
    "               launcher macOS cannot start, links that point outside the\n"
    "               bundle, files in Contents/MacOS that are not Mach-O,\n"
    "               AppleDouble files, a minimum system below the launcher's,\n"
    "               a code signature or seal that does not hold, and a download\n"
    "               not signed with a Developer ID or whose signature does not\n"
    "               hold: the last step before shipping, after signing\n"
    "  --anchor CERT.pem  trust the certificates of CERT.pem as roots for the\n"
    "               signatures' chains besides Apple's (only Apple's by\n"
    "               default), for your own test certificates; repeatable\n"
    "  --json       print the results as one JSON object on standard output instead\n"
    "               of lines (problems still go to standard error as well); \"error\"\n"
    "               is an error name, \"message\" its sentence, and a path that is no\n"
    "               UTF-8 is null beside <key>_base64 with its bytes\n"
    "  -q, --quiet  print only warnings and errors; the exit status tells the rest\n";
// No texts give an empty array rather than a missing member, so a reader of the JSON finds
// "warnings" and "refusals" in each object.
JsonValue jsonList(const std::vector<std::string>& texts) {
  JsonValue list = JsonValue::array();
  for (const std::string& text : texts) list.items.push_back(JsonValue::of(text));
  return list;
}

// The checks' results, in the order made (each path, as every text, in
// bytes where it is no UTF-8: addBytesMember), the verdict ("verify", on
// failure too), then what went wrong: the error by its name, and its
// sentence, empty when the refusals say why; and whether a first start
// would succeed.
std::string verificationJson(std::string_view bundle, const std::vector<Fact>& facts, const ToolOutcome& outcome,
                             const Diagnostics& diagnostics) {
  JsonValue json = JsonValue::object();
  addBytesMember(json, "path", bundle);
  // Becomes true once a fact with the key "verify" is seen. Checks that stop early may leave none,
  // and the object then gets its verdict after the loop.
  bool verdict = false;
  // A key of words is one JSON name: "download signature" is download_signature.
  for (const Fact& fact : facts) {
    std::string key = fact.key;
    std::replace(key.begin(), key.end(), ' ', '_');
    verdict = verdict || key == "verify";
    // A fact that brings its own JSON value goes in as that value and its text is left out;
    // otherwise the text is the value.
    if (fact.json) {
      json.add(key, *fact.json);
    } else {
      addBytesMember(json, key, fact.text);
    }
  }
  // This looks at the facts alone and not at outcome, so work that succeeds must have given a
  // "verify" fact, or the object would say here that a first start fails. For X.app the text is "a
  // first start of X.app would fail".
  if (!verdict) addBytesMember(json, "verify", "a first start of " + std::string(bundle) + " would fail");
  json.add("warnings", jsonList(diagnostics.messages(Severity::Warning)));
  json.add("refusals", jsonList(diagnostics.messages(Severity::Refusal)));
  // Both members are there on success too, as null, so the object keeps the same keys whatever the
  // outcome. failure() is asked only when outcome holds one.
  json.add("error", outcome ? JsonValue::null() : JsonValue::of(errorText(outcome.failure().name)));
  json.add("message", outcome ? JsonValue::null() : JsonValue::stringOrNull(outcome.failure().message()));
  // The same outcome sets the exit status in report, so true here goes with status 0 and false
  // with 1.
  json.add("first_start_succeeds", JsonValue::of(outcome.ok()));
  return jsonDocument(json);
}
}  // namespace

int runVerifyVerb(const std::vector<std::string_view>& arguments, char* const* environment,
                  ToolReportPrinter& printer) {
  // The values follow the order of VerbSyntax's fields. The 1 is the operand count, on which the
  // use of parsed.positional[0] further down depends.
  const VerbSyntax syntax{
      "verify", kVerifyHelp, {"--anchor"}, {"--strict", "--json", "-q", "--quiet"}, 1, "verify takes one BUNDLE.app"};
  Parsed parsed;
  if (auto ended = parseVerbArguments(arguments, syntax, parsed, printer)) return *ended;
  // Set before the checks run, since note drops only the lines that come after it. Warnings,
  // errors and the JSON object do not pass through note and are still printed.
  printer.setQuiet(wantsQuiet(parsed));
  bool strict = false;
  bool json = false;
  // A flag given twice changes nothing, as each value can only go from false to true. --anchor is
  // passed over here and read by readAnchorOptions.
  for (const auto& option : parsed.options) {
    strict = strict || option.first == "--strict";
    json = json || option.first == "--json";
  }
  // Takes strict when it is made, so the options have to be read first.
  Diagnostics diagnostics(strict);
  // From here on, each way out of the function has to call resumeInterruptions before it returns;
  // a new early return needs the call as well.
  catchInterruptionsFor(kInterruptibleVerify, diagnostics);
  Allocator allocator;
  // Has to come before verifyBundle: a fact given earlier would be printed as a line on standard
  // output, in front of the JSON object.
  printer.gatherFacts(json);
  TrustAnchors anchors;
  if (auto unread = readAnchorOptions(parsed, anchors)) {
    // Added to the failure's own text, so that the single error line also tells the user that the
    // bundle was not looked at.
    unread->what += "; nothing was checked";
    int status = report(*unread, diagnostics, printer);
    resumeInterruptions();
    return status;
  }
  // positional[0] exists and is not empty, because parseVerbArguments has ended the run for any
  // other count and for an empty operand.
  ToolOutcome outcome = verifyBundle(allocator, parsed.positional[0], anchors, environment, diagnostics, printer);
  // Written through output, so -q does not drop it. The object is built on failure too, and the
  // warnings and refusals in it are printed again by report on standard error.
  if (json) (void)printer.output(verificationJson(parsed.positional[0], printer.gatheredFacts(), outcome, diagnostics));
  int status = report(outcome, diagnostics, printer);
  resumeInterruptions();
  return status;
}

}  // namespace harrowmint::pack
