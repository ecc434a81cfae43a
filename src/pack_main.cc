// harrowmint-pack: builds a bundle the launcher can ship from an app, and
// reads such bundles back.

#include <signal.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/allocator.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/process_calls.h"
#include "pack/bundle_assembly.h"
#include "pack/bundle_verification.h"
#include "pack/command_line.h"
#include "pack/console.h"
#include "pack/interruption.h"
#include "pack/payload_listing.h"
#include "pack/tool_version.h"

extern char** environ;

namespace {

using namespace harrowmint;
using namespace harrowmint::pack;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr std::string_view kToolHelp =
    "usage: harrowmint-pack <verb> [arguments]\n"
    "\n"
    "Builds a first-start bundle from a macOS app, and reads such bundles back.\n"
    "\n"
    "verbs:\n"
    "  pack SOURCE.app OUTPUT.app   pack an app into a bundle whose executable is the launcher\n"
    "  list BUNDLE.app|PAYLOAD.zst  show the payload's entries as the launcher reads them\n"
    "  verify BUNDLE.app            unpack the payload as a first start would, and check it\n"
    "\n"
    "harrowmint-pack <verb> --help (or harrowmint-pack help <verb>) describes each\n"
    "verb; harrowmint-pack --version (-V) prints the versions of the tool, of the\n"
    "launcher built with it and of libzstd.\n";

constexpr std::string_view kPackHelp =
    "usage: harrowmint-pack pack SOURCE.app OUTPUT [--level N] [--threads N]\n"
    "                            [--no-long] [--launcher PATH] [--force] [--strict]\n"
    "                            [--progress] [-q]\n"
    "\n"
    "Walks SOURCE.app (symbolic links are stored, never followed) into one tar in\n"
    "the launcher's dialect, compresses it with Zstandard, and builds OUTPUT.app:\n"
    "  Contents/MacOS/<CFBundleExecutable>   the launcher\n"
    "  Contents/Info.plist                   SOURCE's\n"
    "  Contents/Resources/<name>.tar.zst     the payload\n"
    "  Contents/Resources/<CFBundleIconFile> the icon, when SOURCE has one\n"
    "Entries are sorted, with zero times and owners: the same SOURCE always gives\n"
    "the same payload. Nothing is written when anything is refused.\n"
    "\n"
    "OUTPUT is always a bundle: its name must end in .app, and it must not be the\n"
    "current folder, SOURCE, inside SOURCE or a folder that holds SOURCE. An OUTPUT\n"
    "that is an existing folder not named *.app (\"dist\", \".\") receives the bundle\n"
    "under SOURCE's name, as cp does: dist/<SOURCE's name>. A bundle named other\n"
    "than SOURCE is packed with a warning: the app is installed under OUTPUT's name.\n"
    "It is built in a hidden folder beside it, .<OUTPUT>.partial-<pid>-<n>, and\n"
    "appears only once complete. SIGINT, SIGTERM or SIGHUP during a pack stops it at\n"
    "once: the folder is removed and the tool ends by the signal; a folder left by\n"
    "a pack that was killed outright is removed by the next pack of the same OUTPUT.\n"
    "\n"
    "Prints the identity the launcher will read, the launcher's format (a Mach-O\n"
    "is named with its architectures, e.g. \"Mach-O universal (arm64, x86_64)\"),\n"
    "the payload's size and the result. Warns when macOS cannot start the launcher\n"
    "(not Mach-O; a slice that is not a 64-bit macOS executable for arm64 or\n"
    "x86_64; an arm64 slice without a code signature): the bundle would not start\n"
    "on macOS. Warns too when a mode will not arrive as it is: setuid, setgid and\n"
    "sticky bits are dropped, the launcher makes every folder 0755, and files are\n"
    "created under the user's umask. Warns for what the\n"
    "archive cannot carry: each group of hard links (each name becomes a copy)\n"
    "and each file with extended attributes, naming them; a file in\n"
    "Contents/MacOS that is not Mach-O (a script) keeps its code signature in\n"
    "them, so its signature will break. Refuses names in one folder that differ\n"
    "only in case (the default macOS volume would keep one), an app named\n"
    "backup.app in any case, an Info.plist that is not a regular file, and an\n"
    "identifier or name whose workspace paths the launcher could not make (a\n"
    "folder name over 255 bytes, a path over 1023 bytes under a home of /Users/\n"
    "and 32 bytes; a warning when only a home under 128 bytes fits).\n"
    "\n"
    "options:\n"
    "  --level N        Zstandard level, 1 to 22 (default 19)\n"
    "  --threads N      compression workers, 0 for one per processor (the default);\n"
    "                   the payload's bytes do not depend on it: the same SOURCE,\n"
    "                   level, --no-long and libzstd version give the same bytes\n"
    "                   with any N\n"
    "  --no-long        no long-distance matching (by default matches are sought\n"
    "                   across a window of up to 2^27 bytes, which the launcher\n"
    "                   accepts: a smaller payload for a little more time)\n"
    "  --launcher PATH  the launcher to ship (default: the one beside this tool,\n"
    "                   else ../libexec/harrowmint/launcher from its folder)\n"
    "  --force          replace an existing OUTPUT, which must be an app bundle (a\n"
    "                   folder with Contents/Info.plist; never a file, a link or\n"
    "                   another folder), in one atomic exchange where the file\n"
    "                   system offers it, so that OUTPUT is never missing\n"
    "  --strict         refuse symbolic links that point outside the bundle, a\n"
    "                   launcher macOS cannot start, and a file in Contents/MacOS\n"
    "                   that is not Mach-O and has extended attributes (by default\n"
    "                   all three are warnings)\n"
    "  --progress       show the progress also when standard error is not a\n"
    "                   terminal, as a line every few seconds (on a terminal the\n"
    "                   bar is drawn anyway, unless -q); it counts the bytes\n"
    "                   compressed, so the time left follows the compression\n"
    "  -q, --quiet      no progress (unless --progress) and no informational\n"
    "                   lines; warnings and errors are still shown\n";

constexpr std::string_view kListHelp =
    "usage: harrowmint-pack list BUNDLE.app|PAYLOAD.zst [-H] [-q] [--json]\n"
    "\n"
    "Decompresses the payload (a bundle's first Contents/Resources/*.zst, or the\n"
    "file given) with the launcher's own stage and prints its entries as the\n"
    "launcher's reader sees them: kind, mode (regular files only), size, name and\n"
    "link target. Backslashes, control characters and bytes that are not UTF-8\n"
    "in names are escaped (\\\\, \\n, \\t, \\r, \\xHH), so each entry is one line. The\n"
    "last line gives the totals: entries, bytes of content, bytes of tar, the\n"
    "payload's size and the ratio of tar to payload. Entries are printed as they\n"
    "are decompressed; when standard output is closed (list | head) the listing\n"
    "stops at once, without decompressing the rest.\n"
    "\n"
    "options:\n"
    "  -H, --human  sizes as KiB, MiB, GiB\n"
    "  -q, --quiet  the entries only, without the totals line\n"
    "  --json       one JSON object instead: \"payload\" (compressed_size, frames,\n"
    "               skippable_frames, window_size, content_size or null when a\n"
    "               frame does not declare it, checksums), read from the frame\n"
    "               headers, and \"entries\", objects with kind, mode, size, name\n"
    "               and target; a name or target that is not UTF-8 is null, with\n"
    "               its bytes in name_base64 or target_base64\n";

constexpr std::string_view kVerifyHelp =
    "usage: harrowmint-pack verify BUNDLE.app [--strict] [-q]\n"
    "\n"
    "Checks that a first start of BUNDLE.app would succeed: reads its identity from\n"
    "Contents/Info.plist with the launcher's own lookup, names the launcher's format\n"
    "(with a warning when macOS cannot start it: not Mach-O, a slice that is not a\n"
    "64-bit macOS executable for arm64 or x86_64, or an arm64 slice unsigned),\n"
    "finds the payload (not named *.app.zst), unpacks it with the launcher's own\n"
    "stages into a temporary folder (every content checksum compared), checks that\n"
    "every entry was made as the archive says and that there is exactly one\n"
    "top-level bundle, a folder (not backup.app in any case) whose own Info.plist\n"
    "names an executable in its Contents/MacOS. Fails where a first start would\n"
    "fail or lose a file: an Info.plist or payload that is a FIFO or another\n"
    "special file, names in one folder that differ only in case, workspace paths\n"
    "over the launcher's limits under a home of /Users/ and 32 bytes. Warns when\n"
    "a longer home could push them over, and when the payload's frames carry no\n"
    "content checksum (damage would go unseen). Prints each check; exits 0 when all\n"
    "pass, 1 with the reason otherwise. The temporary folder is removed afterwards,\n"
    "also at once on SIGINT, SIGTERM or SIGHUP, which then end the tool; one left\n"
    "by a verify that was killed outright is removed by the next list or verify.\n"
    "Like pack, it warns about links in the archive that are absolute or leave the\n"
    "app.\n"
    "\n"
    "options:\n"
    "  --strict     fail where pack --strict refuses: a launcher macOS cannot start,\n"
    "               links that point outside the bundle\n"
    "  -q, --quiet  print only warnings and errors; the exit status tells the rest\n";

void show(std::string_view text) { (void)writeOutput(text); }

int usageError(std::string_view message, std::string_view verb) {
  printError(std::string(message) + " (see harrowmint-pack " + std::string(verb) + " --help)");
  return kUsage;
}

// The warnings and refusals collected, then the failure's line, if it has
// one: a failure without a message stopped on the refusals just printed.
int report(const ToolOutcome& outcome, const Diagnostics& diagnostics) {
  for (const std::string& warning : diagnostics.warnings) printWarning(warning);
  for (const std::string& refusal : diagnostics.refusals) printRefusal(refusal);
  if (outcome) return 0;
  if (!outcome.failure().message.empty()) printError(outcome.failure().message);
  return kFailed;
}

int runPack(const std::vector<std::string_view>& arguments) {
  if (wantsHelp(arguments)) {
    show(kPackHelp);
    return 0;
  }
  Parsed parsed;
  if (auto problem = parse(arguments, {"--level", "--threads", "--launcher"},
                           {"--force", "--strict", "--no-long", "--progress", "-q", "--quiet"}, parsed)) {
    return usageError(*problem, "pack");
  }
  if (parsed.positional.size() != 2) return usageError("pack takes SOURCE.app and OUTPUT.app", "pack");
  PackOptions options;
  options.source = parsed.positional[0];
  options.output = parsed.positional[1];
  bool progress = false;
  for (auto [name, value] : parsed.options) {
    if (name == "--level") {
      auto level = parseCount(*value, 1, 22);
      if (!level) return usageError("--level takes a number from 1 to 22", "pack");
      options.level = *level;
    } else if (name == "--threads") {
      auto threads = parseCount(*value, 0, 256);
      if (!threads) return usageError("--threads takes a number from 0 (one per processor) to 256", "pack");
      options.threads = *threads;
    } else if (name == "--launcher") {
      if (value->empty()) return usageError("--launcher needs a path", "pack");
      options.launcher = *value;
    } else if (name == "--force") {
      options.force = true;
    } else if (name == "--strict") {
      options.strict = true;
    } else if (name == "--no-long") {
      options.longMatching = false;
    } else if (name == "--progress") {
      progress = true;
    }
  }
  bool quiet = wantsQuiet(parsed);
  setQuiet(quiet);
  // As zstd has it: --progress wins over -q, and a log gets whole lines.
  if (isTerminal(2) && (progress || !quiet)) {
    options.progress = ProgressStyle::Redrawn;
  } else if (progress) {
    options.progress = ProgressStyle::Lines;
  }
  Diagnostics diagnostics;
  if (Status caught = catchInterruptions(); !caught) {
    diagnostics.warn(std::string("signals cannot be caught (") + std::string(errorNameText(caught.error())) +
                     "); an interrupted pack leaves its working folder for the next pack to remove");
  }
  Allocator allocator;
  ToolOutcome outcome = packBundle(allocator, options, diagnostics);
  int status = report(outcome, diagnostics);
  resumeInterruptions();
  return status;
}

int runList(const std::vector<std::string_view>& arguments, char* const* environment) {
  if (wantsHelp(arguments)) {
    show(kListHelp);
    return 0;
  }
  Parsed parsed;
  if (auto problem = parse(arguments, {}, {"--json", "-H", "--human", "-q", "--quiet"}, parsed)) {
    return usageError(*problem, "list");
  }
  if (parsed.positional.size() != 1) return usageError("list takes one BUNDLE.app or PAYLOAD.zst", "list");
  ListOptions options;
  for (const auto& option : parsed.options) {
    if (option.first == "--json") options.json = true;
    if (option.first == "-H" || option.first == "--human") options.human = true;
  }
  options.totals = !wantsQuiet(parsed);
  Allocator allocator;
  ToolOutcome outcome = listPayload(allocator, parsed.positional[0], options, environment);
  return report(outcome, Diagnostics{});
}

int runVerify(const std::vector<std::string_view>& arguments, char* const* environment) {
  if (wantsHelp(arguments)) {
    show(kVerifyHelp);
    return 0;
  }
  Parsed parsed;
  if (auto problem = parse(arguments, {}, {"--strict", "-q", "--quiet"}, parsed)) return usageError(*problem, "verify");
  if (parsed.positional.size() != 1) return usageError("verify takes one BUNDLE.app", "verify");
  setQuiet(wantsQuiet(parsed));
  Diagnostics diagnostics;
  if (Status caught = catchInterruptions(); !caught) {
    diagnostics.warn(std::string("signals cannot be caught (") + std::string(errorNameText(caught.error())) +
                     "); an interrupted verify leaves its temporary folder for the next one to remove");
  }
  Allocator allocator;
  bool strict = false;
  for (const auto& option : parsed.options) strict = strict || option.first == "--strict";
  ToolOutcome outcome = verifyBundle(allocator, parsed.positional[0], strict, environment, diagnostics);
  int status = report(outcome, diagnostics);
  resumeInterruptions();
  return status;
}

// What was printed to standard output must have arrived: a failed write
// ends the verb with status 1 and the error, as zstd and seq end, and a
// closed pipe ends it as it ends them in a shell, by SIGPIPE, silently.
int finished(int status) {
  auto failure = standardOutputFailure();
  if (!failure) return status;
  if (*failure == ErrorName::BrokenPipe) raiseWithDefaultAction(SIGPIPE);
  printError("standard output cannot be written (" + std::string(errorNameText(*failure)) + ")");
  return kFailed;
}

int runVerb(std::string_view verb, const std::vector<std::string_view>& arguments, char* const* environment) {
  if (verb == "--help" || verb == "-h") {
    show(kToolHelp);
    return 0;
  }
  if (verb == "help") {
    if (arguments.empty() || wantsHelp(arguments)) {
      show(kToolHelp);
      return 0;
    }
    if (arguments.size() == 1 && (arguments[0] == "pack" || arguments[0] == "list" || arguments[0] == "verify")) {
      return runVerb(arguments[0], {"--help"}, environment);
    }
    printError("help takes one verb: pack, list or verify (see harrowmint-pack --help)");
    return kUsage;
  }
  if (verb == "--version" || verb == "-V") {
    show(versionText());
    return 0;
  }
  if (verb == "pack") return runPack(arguments);
  if (verb == "list") return runList(arguments, environment);
  if (verb == "verify") return runVerify(arguments, environment);
  printError("unknown verb " + std::string(verb) + " (see harrowmint-pack --help)");
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a closed pipe (`harrowmint-pack list X | head`) then fail
  // quietly instead of killing the tool halfway through a pack.
  (void)catchBrokenPipe();

  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    (void)writeAll(2, kToolHelp);
    return kUsage;
  }
  std::string_view verb = arguments.front();
  arguments.erase(arguments.begin());
  return finished(runVerb(verb, arguments, environ));
}
