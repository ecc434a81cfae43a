#pragma once

// What the verbs of harrowmint-pack share: their table entry, their exit
// statuses, and the printer through which they, and they alone, tell the
// user what their work reported.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/cli/command_line.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"

namespace harrowmint::pack {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The tool's lines: results on standard output, problems on standard error
// after "harrowmint-pack: " and their kind, each line through
// withControlsEscaped, so that no name or value in it can forge a line or
// act on the terminal; what a verb outputs whole (a listing, JSON, the help)
// and the progress go as they are. Made by the main and handed to the verb,
// which hands it down as the ToolReport of its work.
//
// A write to standard output that fails is remembered: the first failure's
// error is outputFailure(), and nothing more is written there, so that the
// main can end with it (a listing stops at once). Failures on standard
// error are ignored, as there is nowhere left to report them.
class ToolReportPrinter : public ToolReport {
 public:
  // From here on, note's lines are dropped; problems are still printed.
  void setQuiet(bool quiet) { quiet_ = quiet; }
  // From here on, facts are kept for the verb's JSON object, not printed.
  void gatherFacts(bool gather) { gatherFacts_ = gather; }
  // What the verb made whatever became of its report ("the bundle X.app was
  // written"), for the line that tells a failure of standard output, so that
  // a lost report does not pass for lost work; empty until a verb says so.
  void noteWorkDone(std::string done) { workDone_ = std::move(done); }
  const std::string& workDone() const { return workDone_; }

  // A problem's line: "harrowmint-pack: error: ", "warning: " or "refused: ".
  void error(std::string_view line);
  void warning(std::string_view line);
  void refusal(std::string_view line);
  // help as it is on standard error, for a call that names no verb.
  void helpOnError(std::string_view help);

  void note(std::string_view line) override;
  void fact(Fact fact) override;
  // The facts kept for the verb's JSON object (gatherFacts), in their order.
  const std::vector<Fact>& gatheredFacts() const { return facts_; }
  bool output(std::string_view text) override;
  std::optional<ErrorName> outputFailure() const override { return outputFailure_; }
  void outputFailedElsewhere(ErrorName error) override;
  void tellWarnings(Diagnostics& diagnostics) override;
  void progress(std::string_view text) override;

 private:
  bool quiet_ = false;
  bool gatherFacts_ = false;
  std::vector<Fact> facts_;
  std::optional<ErrorName> outputFailure_;
  std::string workDone_;
};

// A verb's arguments after its name, the environment the tool was started
// with, and the printer. Returns the exit status.
using VerbFunction = int (*)(const std::vector<std::string_view>& arguments, char* const* environment,
                             ToolReportPrinter& printer);

// One verb of the main's table: its name, its operands as the tool's help
// shows them, the help line and the function that runs it.
struct Verb {
  std::string_view name;
  std::string_view operands;
  std::string_view helpLine;
  VerbFunction run;
};

// How a verb is called: its name, its help text, the options that take a
// value and those that do not, how many operands it takes and the usage
// error's message when the count is wrong.
struct VerbSyntax {
  std::string_view name;
  std::string_view help;
  std::vector<std::string_view> withValue;
  std::vector<std::string_view> flags;
  size_t operands;
  std::string_view wrongOperands;
};

// What every verb does first: its help for --help (-h) wherever it stands,
// else its arguments split into parsed (command_line.h) and the operands
// counted. The status to end with (0 after the help, kUsage after a usage
// error's line), or nullopt to go on with parsed.
std::optional<int> parseVerbArguments(const std::vector<std::string_view>& arguments, const VerbSyntax& syntax,
                                      Parsed& parsed, ToolReportPrinter& printer);

// The usage error's line, message and where help is found; kUsage.
int usageError(std::string_view message, std::string_view verb, ToolReportPrinter& printer);

// The warnings and refusals collected, then the failure's line, if it has
// one: a failure without a message stopped on the refusals just printed.
// 0 on success, kFailed otherwise.
int report(const ToolOutcome& outcome, const Diagnostics& diagnostics, ToolReportPrinter& printer);

}  // namespace harrowmint::pack
