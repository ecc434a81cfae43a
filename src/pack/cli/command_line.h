#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harrowmint::pack {

// A verb's arguments split into operands, in their order, and options, each
// with its value when it takes one.
struct Parsed {
  std::vector<std::string_view> positional;
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> options;
};

// Splits arguments into parsed: an option in withValue takes the rest of
// its argument after "=" ("--name=value") or the next argument ("--name
// value"); one in flags takes none. "-" is an operand, and "--" makes every
// argument after it one. Returns the message for the user at the first
// unknown option, flag given a value or option missing its value; nullopt
// when all arguments were taken.
std::optional<std::string> parse(const std::vector<std::string_view>& arguments,
                                 const std::vector<std::string_view>& withValue,
                                 const std::vector<std::string_view>& flags, Parsed& parsed);

// text as a plain decimal from low to high (at most nine digits, no sign);
// nullopt otherwise.
std::optional<int> parseCount(std::string_view text, int low, int high);

// Whether any argument is "--help" or "-h", wherever it stands.
bool wantsHelp(const std::vector<std::string_view>& arguments);

// Whether "-q" or "--quiet" was among the parsed options.
bool wantsQuiet(const Parsed& parsed);

}  // namespace harrowmint::pack
