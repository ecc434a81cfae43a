// harrowmint-pack: builds a bundle the launcher can ship from an app, and
// reads such bundles back.

#include <signal.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/process_calls.h"
#include "pack/cli/command_line.h"
#include "pack/cli/extract_verb.h"
#include "pack/cli/list_verb.h"
#include "pack/cli/pack_verb.h"
#include "pack/cli/sign_verb.h"
#include "pack/cli/tool_version.h"
#include "pack/cli/verb.h"
#include "pack/cli/verify_verb.h"
#include "pack/report/problem.h"

extern char** environ;

namespace {

using namespace harrowmint;
using namespace harrowmint::pack;

// Every verb, in the order the help lists them. A new verb is a file pair
// named after it (its help, its options, its run) and one line here.
constexpr Verb kVerbs[] = {
    {"pack", "SOURCE.app OUTPUT.app", "pack an app into a bundle whose executable is the launcher", runPackVerb},
    {"sign", "BUNDLE --identity FILE.p12", "sign a bundle or Mach-O file with a Developer ID identity", runSignVerb},
    {"list", "BUNDLE.app|PAYLOAD.zst", "show the payload's entries as the launcher reads them", runListVerb},
    {"verify", "BUNDLE.app", "unpack the payload as a first start would, and check it", runVerifyVerb},
    {"extract", "BUNDLE.app DIR", "take the app out of a bundle, its modification times restored", runExtractVerb},
};

// The verb's usage column is as wide as the widest, and two spaces more.
std::string toolHelp() {
  size_t width = 0;
  for (const Verb& verb : kVerbs) width = std::max(width, verb.name.size() + 1 + verb.operands.size());
  std::string lines;
  for (const Verb& verb : kVerbs) {
    std::string usage = std::string(verb.name) + " " + std::string(verb.operands);
    lines += "  " + usage + std::string(width + 2 - usage.size(), ' ') + std::string(verb.helpLine) + "\n";
  }
  return "usage: harrowmint-pack <verb> [arguments]\n"
         "\n"
         "Builds a first-start bundle from a macOS app, and reads such bundles back.\n"
         "\n"
         "verbs:\n" +
         lines +
         "\n"
         "harrowmint-pack <verb> --help (or harrowmint-pack help <verb>) describes each\n"
         "verb; harrowmint-pack --version (-V) prints the versions of the tool, of the\n"
         "launcher built with it and the one pack ships, and of libzstd.\n"
         "\n" +
         std::string(kBugReportLines);
}

const Verb* verbNamed(std::string_view name) {
  for (const Verb& verb : kVerbs) {
    if (verb.name == name) return &verb;
  }
  return nullptr;
}

// What was printed to standard output must have arrived: a failed write
// ends the verb with status 1 and the error, as zstd and seq end, and a
// closed pipe ends it as it ends them in a shell, by SIGPIPE, silently.
// Only when the verb's work was done all the same (a bundle written) is that
// said first, even before SIGPIPE, so that the status is not taken for it.
int finished(int status, ToolReportPrinter& printer) {
  auto failure = printer.outputFailure();
  if (!failure) return status;
  std::string line = withError("standard output cannot be written", *failure);
  const std::string& done = printer.workDone();
  if (!done.empty()) printer.error(line + ", but " + done);
  if (*failure == ErrorName::BrokenPipe) raiseWithDefaultAction(SIGPIPE);
  if (done.empty()) printer.error(line);
  return kFailed;
}

int runVerb(std::string_view name, const std::vector<std::string_view>& arguments, char* const* environment,
            ToolReportPrinter& printer) {
  if (name == "--help" || name == "-h") {
    (void)printer.output(toolHelp());
    return 0;
  }
  if (name == "help") {
    if (arguments.empty() || wantsHelp(arguments)) {
      (void)printer.output(toolHelp());
      return 0;
    }
    if (const Verb* verb = arguments.size() == 1 ? verbNamed(arguments[0]) : nullptr) {
      return verb->run({"--help"}, environment, printer);
    }
    printer.error("help takes one verb: pack, list, verify or extract (see harrowmint-pack --help)");
    return kUsage;
  }
  if (name == "--version" || name == "-V") {
    if (!arguments.empty()) {
      printer.error(std::string(name) + " takes no arguments (see harrowmint-pack --help)");
      return kUsage;
    }
    (void)printer.output(versionText());
    return 0;
  }
  if (const Verb* verb = verbNamed(name)) return verb->run(arguments, environment, printer);
  printer.error("unknown verb " + std::string(name) + " (see harrowmint-pack --help)");
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a closed pipe (`harrowmint-pack list X | head`) then fail
  // quietly instead of killing the tool halfway through a pack.
  (void)catchBrokenPipe();

  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  ToolReportPrinter printer;
  if (arguments.empty()) {
    printer.helpOnError(toolHelp());
    return kUsage;
  }
  std::string_view verb = arguments.front();
  arguments.erase(arguments.begin());
  return finished(runVerb(verb, arguments, environ, printer), printer);
}
