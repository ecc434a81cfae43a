/*
 * Runs tables of argument lists through parse, which sorts them into operands and options and
 * returns either nothing or a problem text. The options reach it as two lists, names that need a
 * value and names that take none, so the expected results hold for these lists only. wantsQuiet
 * reads the Parsed that parse has filled, so it comes after it, while wantsHelp looks at the raw
 * arguments and needs no parse at all.
 */
#include "pack/cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace harrowmint::pack {
namespace {

using Option = std::pair<std::string, std::optional<std::string>>;

// The options of the pack verb, the richest of the three.
const std::vector<std::string_view> kWithValue = {"--level", "--threads", "--launcher"};
// Both spellings of quiet are entries of their own: parse reports the name as it was typed and
// does not fold -q into --quiet.
const std::vector<std::string_view> kFlags = {"--force", "--strict", "-q", "--quiet"};

TEST(CommandLine, ParseSplitsOperandsAndOptions) {
  struct Case {
    const char* what;
    std::vector<std::string_view> arguments;
    // Empty when parse must succeed, else the exact text it returns.
    std::optional<std::string> problem;
    std::vector<std::string> positional;
    std::vector<Option> options;
  };
  // A name in kWithValue takes the next argument whatever it looks like, so --launcher --force is
  // one option and sets no flag. The cases with a problem also list what was gathered before it:
  // A.app --fast still leaves A.app as an operand.
  const Case cases[] = {
      {"operands only", {"A.app", "B.app"}, std::nullopt, {"A.app", "B.app"}, {}},
      {"--name=value", {"A.app", "--level=3"}, std::nullopt, {"A.app"}, {{"--level", "3"}}},
      {"--name value", {"--level", "3", "A.app"}, std::nullopt, {"A.app"}, {{"--level", "3"}}},
      {"--name= gives an empty value", {"--launcher="}, std::nullopt, {}, {{"--launcher", ""}}},
      {"a value that looks like an option", {"--launcher", "--force"}, std::nullopt, {}, {{"--launcher", "--force"}}},
      {"flags", {"--force", "A.app", "-q"}, std::nullopt, {"A.app"}, {{"--force", std::nullopt}, {"-q", std::nullopt}}},
      {"options keep their order",
       {"--threads=2", "--level", "5", "--strict"},
       std::nullopt,
       {},
       {{"--threads", "2"}, {"--level", "5"}, {"--strict", std::nullopt}}},
      {"unknown option", {"A.app", "--fast"}, "unknown option --fast", {"A.app"}, {}},
      {"unknown option with a value", {"--fast=1"}, "unknown option --fast=1", {}, {}},
      {"unknown short option", {"-x"}, "unknown option -x", {}, {}},
      {"a flag with a value", {"--force=yes"}, "--force takes no value", {}, {}},
      {"missing value", {"A.app", "--level"}, "--level needs a value", {"A.app"}, {}},
      {"-- ends the options", {"--", "--force", "-q"}, std::nullopt, {"--force", "-q"}, {}},
      {"-- after options", {"--strict", "--", "-A.app"}, std::nullopt, {"-A.app"}, {{"--strict", std::nullopt}}},
      {"- is an operand", {"-", "--force"}, std::nullopt, {"-"}, {{"--force", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed parsed;
    std::optional<std::string> problem = parse(c.arguments, kWithValue, kFlags, parsed);
    EXPECT_EQ(problem, c.problem);
    std::vector<std::string> positional(parsed.positional.begin(), parsed.positional.end());
    EXPECT_EQ(positional, c.positional);
    std::vector<Option> options;
    for (const auto& [name, value] : parsed.options) {
      // Keeps an absent value apart from an empty one: --force yields nullopt, --launcher= yields
      // an empty string.
      options.push_back({std::string(name), value ? std::optional<std::string>(std::string(*value)) : std::nullopt});
    }
    EXPECT_EQ(options, c.options);
  }
}

// Both bounds are inclusive: 1 to 22 takes 1 and 22 and refuses 0 and 23.
TEST(CommandLine, ParseCountTakesPlainDecimalsWithinTheBounds) {
  struct Case {
    const char* text;
    int low;
    int high;
    std::optional<int> value;
  };
  // Length is limited apart from the bounds: 1000000000 lies within 0 to 2000000000 and is still
  // refused, while the nine digits of 999999999 pass. Leading zeros are allowed, so 007 gives 7.
  const Case cases[] = {
      {"1", 1, 22, 1},
      {"22", 1, 22, 22},
      {"0", 1, 22, std::nullopt},
      {"23", 1, 22, std::nullopt},
      {"0", 0, 256, 0},
      {"256", 0, 256, 256},
      {"257", 0, 256, std::nullopt},
      {"007", 0, 256, 7},
      {"", 0, 256, std::nullopt},
      {"-1", 0, 256, std::nullopt},
      {"+1", 0, 256, std::nullopt},
      {"1.5", 0, 256, std::nullopt},
      {"12a", 0, 256, std::nullopt},
      {" 1", 0, 256, std::nullopt},
      {"0x10", 0, 256, std::nullopt},
      {"999999999", 0, 1000000000, 999999999},
      {"1000000000", 0, 2000000000, std::nullopt},  // ten digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(parseCount(c.text, c.low, c.high), c.value);
  }
}

// Help is found even after -- and on a line that parse would refuse, such as -h --level; only the
// whole words count, so -hq is no match.
TEST(CommandLine, HelpAndQuietAreFoundAnywhere) {
  EXPECT_TRUE(wantsHelp({"A.app", "--help"}));
  EXPECT_TRUE(wantsHelp({"-h", "--level"}));
  EXPECT_TRUE(wantsHelp({"--", "--help"}));
  EXPECT_FALSE(wantsHelp({"A.app", "--helpful", "-hq"}));
  EXPECT_FALSE(wantsHelp({}));

  Parsed quiet;
  ASSERT_EQ(parse({"A.app", "--quiet"}, kWithValue, kFlags, quiet), std::nullopt);
  EXPECT_TRUE(wantsQuiet(quiet));
  Parsed shortQuiet;
  ASSERT_EQ(parse({"-q"}, kWithValue, kFlags, shortQuiet), std::nullopt);
  EXPECT_TRUE(wantsQuiet(shortQuiet));
  Parsed loud;
  // After -- the -q is an operand, so unlike help it no longer counts.
  ASSERT_EQ(parse({"A.app", "--force", "--", "-q"}, kWithValue, kFlags, loud), std::nullopt);
  EXPECT_FALSE(wantsQuiet(loud));
}

}  // namespace
}  // namespace harrowmint::pack
