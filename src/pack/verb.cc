#include "pack/verb.h"

#include <string>

#include "pack/console.h"

namespace harrowmint::pack {

void show(std::string_view text) { (void)writeOutput(text); }

std::optional<int> parseVerbArguments(const std::vector<std::string_view>& arguments, const VerbSyntax& syntax,
                                      Parsed& parsed) {
  if (wantsHelp(arguments)) {
    show(syntax.help);
    return 0;
  }
  if (auto problem = parse(arguments, syntax.withValue, syntax.flags, parsed)) return usageError(*problem, syntax.name);
  if (parsed.positional.size() != syntax.operands) return usageError(syntax.wrongOperands, syntax.name);
  return std::nullopt;
}

int usageError(std::string_view message, std::string_view verb) {
  printError(std::string(message) + " (see harrowmint-pack " + std::string(verb) + " --help)");
  return kUsage;
}

int report(const ToolOutcome& outcome, const Diagnostics& diagnostics) {
  for (const std::string& warning : diagnostics.messages(Severity::Warning)) printWarning(warning);
  for (const std::string& refusal : diagnostics.messages(Severity::Refusal)) printRefusal(refusal);
  if (outcome) return 0;
  if (!outcome.failure().message.empty()) printError(outcome.failure().message);
  return kFailed;
}

}  // namespace harrowmint::pack
