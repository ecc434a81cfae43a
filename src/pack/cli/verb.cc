/*
 * Carries a verb from its arguments to its exit status. parseVerbArguments either ends the run
 * with a status or lets it go on, the work then tells its results through ToolReportPrinter, and
 * report turns the outcome into lines and 0 or kFailed. Problems go to descriptor 2, results to
 * descriptor 1 through output, which keeps the first error and writes nothing after it.
 */
#include "pack/cli/verb.h"

#include <string>

#include "launcher/base/file_calls.h"
#include "pack/cli/tool_version.h"
#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
constexpr std::string_view kPrefix = "harrowmint-pack: ";

// Every line the tool prints passes here: whatever a name or value brings
// (a newline in a link target, an escape sequence in a plist value) is
// escaped, so that it cannot forge a line or act on the terminal.
std::string lineOf(std::string_view prefix, std::string_view line) {
  // The newline is added after the escaping; put in before, it would be escaped with the rest.
  std::string text = withControlsEscaped(line);
  text.insert(0, prefix);
  text.push_back('\n');
  return text;
}

void writeProblemLine(std::string_view kind, std::string_view line) {
  (void)writeAll(2, lineOf(std::string(kPrefix) + std::string(kind), line));
}
}  // namespace

void ToolReportPrinter::error(std::string_view line) { writeProblemLine("error: ", line); }
void ToolReportPrinter::helpOnError(std::string_view help) { (void)writeAll(2, help); }
void ToolReportPrinter::warning(std::string_view line) { writeProblemLine("warning: ", line); }
void ToolReportPrinter::refusal(std::string_view line) { writeProblemLine("refused: ", line); }

void ToolReportPrinter::note(std::string_view line) {
  if (!quiet_) (void)output(lineOf({}, line));
}

void ToolReportPrinter::fact(Fact fact) {
  if (!gatherFacts_) {
    note(fact.key + ": " + escapedForLine(fact.text));
    return;
  }
  // quiet_ is looked at only in note, so a gathered fact is kept under -q as well.
  facts_.push_back(std::move(fact));
}

bool ToolReportPrinter::output(std::string_view text) {
  if (outputFailure_) return false;
  if (Status written = writeAll(1, text); !written) outputFailure_ = written.error();
  return !outputFailure_;
}

void ToolReportPrinter::outputFailedElsewhere(ErrorName error) {
  if (!outputFailure_) outputFailure_ = error;
}

void ToolReportPrinter::tellWarnings(Diagnostics& diagnostics) {
  for (const std::string& line : diagnostics.takeWarnings()) warning(line);
}

void ToolReportPrinter::progress(std::string_view text) { (void)writeAll(2, text); }

std::optional<int> parseVerbArguments(const std::vector<std::string_view>& arguments, const VerbSyntax& syntax,
                                      Parsed& parsed, ToolReportPrinter& printer) {
  // Help is looked for before the parsing, so that a call with --help and no operand ends with 0
  // instead of kUsage.
  if (wantsHelp(arguments)) {
    (void)printer.output(std::string(syntax.help) + "\n" + std::string(kBugReportLines));
    return 0;
  }
  if (auto problem = parse(arguments, syntax.withValue, syntax.flags, parsed)) {
    return usageError(*problem, syntax.name, printer);
  }
  if (parsed.positional.size() != syntax.operands) return usageError(syntax.wrongOperands, syntax.name, printer);
  // An empty operand is most often a variable left unset; taken as a path it
  // would name the current folder.
  for (std::string_view operand : parsed.positional) {
    if (operand.empty())
      return usageError("an operand is empty (\".\" names the current folder)", syntax.name, printer);
  }
  return std::nullopt;
}

int usageError(std::string_view message, std::string_view verb, ToolReportPrinter& printer) {
  // For the verb verify, "verify takes one BUNDLE.app" becomes "harrowmint-pack: error: verify
  // takes one BUNDLE.app (see harrowmint-pack verify --help)".
  printer.error(std::string(message) + " (see harrowmint-pack " + std::string(verb) + " --help)");
  return kUsage;
}

// Warnings and refusals are printed on success too; the outcome alone sets the status, so a run
// with nothing but warnings ends with 0.
int report(const ToolOutcome& outcome, const Diagnostics& diagnostics, ToolReportPrinter& printer) {
  for (const std::string& line : diagnostics.messages(Severity::Warning)) printer.warning(line);
  for (const std::string& line : diagnostics.messages(Severity::Refusal)) printer.refusal(line);
  if (outcome) return 0;
  if (std::string message = outcome.failure().message(); !message.empty()) printer.error(message);
  return kFailed;
}

}  // namespace harrowmint::pack
