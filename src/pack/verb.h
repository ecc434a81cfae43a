#pragma once

// What the verbs of harrowmint-pack share: their table entry, their exit
// statuses and how a verb's end is told to the user.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "pack/command_line.h"
#include "pack/tool_outcome.h"

namespace harrowmint::pack {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A verb's arguments after its name, and the environment the tool was
// started with. Returns the exit status.
using VerbFunction = int (*)(const std::vector<std::string_view>& arguments, char* const* environment);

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
                                      Parsed& parsed);

// text on standard output, whose failure the main reports at the end.
void show(std::string_view text);

// The usage error's line, message and where help is found; kUsage.
int usageError(std::string_view message, std::string_view verb);

// The warnings and refusals collected, then the failure's line, if it has
// one: a failure without a message stopped on the refusals just printed.
// 0 on success, kFailed otherwise.
int report(const ToolOutcome& outcome, const Diagnostics& diagnostics);

}  // namespace harrowmint::pack
