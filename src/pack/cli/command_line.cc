/*
 * Sorts a command's arguments into options and positionals, checked against the names the caller
 * accepts. wantsHelp works on the raw arguments, wantsQuiet on the parsed result. When parse
 * returns a message, parsed still holds what came before the mistake.
 */
#include "pack/cli/command_line.h"

#include <algorithm>

namespace harrowmint::pack {

bool wantsHelp(const std::vector<std::string_view>& arguments) {
  // Looked for before parsing, so that help is given even beside a mistake.
  for (std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

// Takes digits only, so a sign or a space is refused, while "007" reads as 7; low and high are
// both allowed values.
std::optional<int> parseCount(std::string_view text, int low, int high) {
  // Nine digits cannot overflow an int.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::string> parse(const std::vector<std::string_view>& arguments,
                                 const std::vector<std::string_view>& withValue,
                                 const std::vector<std::string_view>& flags, Parsed& parsed) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // Whatever follows "--" is positional, even "-q" or a second "--".
    if (argument == "--") {
      for (++i; i < arguments.size(); ++i) parsed.positional.push_back(arguments[i]);
      break;
    }
    if (!argument.starts_with("-") || argument == "-") {
      parsed.positional.push_back(argument);
      continue;
    }
    // Without a "=", find gives npos and the name is the whole argument.
    std::string_view name = argument.substr(0, argument.find('='));
    bool takesValue = std::find(withValue.begin(), withValue.end(), name) != withValue.end();
    bool isFlag = std::find(flags.begin(), flags.end(), name) != flags.end();
    if (!takesValue && !isFlag) return "unknown option " + std::string(argument);
    if (isFlag) {
      if (name.size() != argument.size()) return std::string(name) + " takes no value";
      parsed.options.push_back({name, std::nullopt});
    } else if (name.size() != argument.size()) {
      // For "--level=9" the name has 7 characters and the value starts at index 8; "--level="
      // gives an empty value and leaves the next argument alone.
      parsed.options.push_back({name, argument.substr(name.size() + 1)});
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken as the value even when it starts with "-".
      parsed.options.push_back({name, arguments[++i]});
    } else {
      return std::string(name) + " needs a value";
    }
  }
  return std::nullopt;
}

bool wantsQuiet(const Parsed& parsed) {
  for (const auto& option : parsed.options) {
    if (option.first == "-q" || option.first == "--quiet") return true;
  }
  return false;
}

}  // namespace harrowmint::pack
