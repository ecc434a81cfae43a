#include "pack/seal/seal_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace harrowmint::pack {
namespace {

// rules2 as a seal writes it, a dictionary of pattern to true or to a
// dictionary of the rule's settings.
SealRules rulesOf(const std::string& entries) {
  auto plist =
      readPropertyList("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n");
  EXPECT_TRUE(plist.ok());
  return plist ? readSealRules(*plist) : SealRules{};
}

TEST(SealRules, TheHeaviestMatchingRuleDecidesAndTheFirstListedAmongEquals) {
  SealRules rules = rulesOf(
      "<key>^.*</key><true/>"
      "<key>^Resources/</key><dict><key>weight</key><real>20</real></dict>"
      "<key>^Resources/.*\\.lproj/</key><dict><key>optional</key><true/><key>weight</key><real>1000</real></dict>"
      "<key>^Resources/.*\\.lproj/locversion.plist$</key><dict><key>omit</key><true/>"
      "<key>weight</key><real>1000</real></dict>"
      "<key>^Library/</key><dict><key>nested</key><true/><key>weight</key><integer>10</integer></dict>"
      "<key>^Resources/off$</key><false/>");
  ASSERT_EQ(rules.invalid, std::nullopt);
  ASSERT_EQ(rules.rules.size(), 6u);
  struct Case {
    std::string path;
    const SealRule* rule;
  };
  const Case cases[] = {
      {"MacOS/App", &rules.rules[0]},
      {"Resources/icon.icns", &rules.rules[1]},
      {"Resources/en.lproj/Main.nib", &rules.rules[2]},
      // Both weigh 1000: the one listed first wins, whatever else it says.
      {"Resources/en.lproj/locversion.plist", &rules.rules[2]},
      {"Library/LoginItems/Helper.app", &rules.rules[4]},
      {"Resources/off", &rules.rules[1]},
  };
  for (const Case& c : cases) EXPECT_EQ(bestSealRule(rules, c.path).rule, c.rule) << c.path;
  EXPECT_TRUE(rules.rules[2].optional);
  EXPECT_TRUE(rules.rules[3].omit);
  EXPECT_TRUE(rules.rules[4].nested);
  EXPECT_EQ(rules.rules[4].weight, 10u);
  // A rule set to false is an omission, of weight 1.
  EXPECT_TRUE(rules.rules[5].omit);
  EXPECT_FALSE(rules.rules[1].omit || rules.rules[1].optional || rules.rules[1].nested);
}

// The rules are POSIX extended expressions: a backslash in brackets is
// itself, "." takes a newline and "$" is the end alone.
TEST(SealRules, PatternsAreReadAsPosixExtendedExpressions) {
  struct Case {
    std::string pattern;  // as rules2 holds it
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {"^a[\\.]b$", "a\\b", true}, {"^a[\\.]b$", "a.b", true}, {"^a\\.b$", "axb", false},
      {"^a\\.b$", "a.b", true},    {"^a.b$", "a\nb", true},    {"^ab$", "ab\n", false},
      {"^(ab)\\1$", "abab", true}, {"^(a)\\12$", "aa2", true}, {"^[[:digit:]]+$", "123", true},
      {"^[]x]$", "]", true},       {"^a{2,3}$", "aaa", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.path);
    PlistValue dictionary;
    dictionary.kind = PlistValue::Kind::Dictionary;
    PlistValue yes;
    yes.kind = PlistValue::Kind::Boolean;
    yes.boolean = true;
    dictionary.entries.push_back({c.pattern, yes});
    SealRules rules = readSealRules(dictionary);
    ASSERT_EQ(rules.invalid, std::nullopt);
    EXPECT_EQ(bestSealRule(rules, c.path).rule != nullptr, c.matches);
  }
}

// What macOS takes as invalid rules (errSecCSResourceRulesInvalid), and
// rules past this check's bounds, are refused whole, saying why.
TEST(SealRules, InvalidRulesAndRulesPastTheBoundsAreRefusedWhole) {
  std::string many;
  for (size_t i = 0; i <= kMaxSealRules; ++i) many += "<key>^r" + std::to_string(i) + "$</key><true/>";
  struct Case {
    std::string entries;
    std::string why;
  };
  const Case cases[] = {
      {"<key>^text$</key><string>yes</string>", "the rule ^text$ is neither a boolean nor a dictionary"},
      {"<key>^broken($</key><true/>", "the rule ^broken($ is no regular expression"},
      {"<key>^a**$</key><true/>", "the rule ^a**$ is no regular expression"},
      {"<key>^(?i)a$</key><true/>", "the rule ^(?i)a$ is no regular expression"},
      {"<key>^a$</key><dict><key>weight</key><real>10.5</real></dict>",
       "the rule ^a$ has a weight that is no whole number"},
      {"<key>^a$</key><dict><key>weight</key><string>10</string></dict>",
       "the rule ^a$ has a weight that is no whole number"},
      {"<key>^a$</key><dict><key>omit</key><string>yes</string></dict>",
       "the rule ^a$ has a setting of the wrong type"},
      {"<key>((((a{1,100}){1,100}){1,100}){1,100})</key><true/>",
       "the rule ((((a{1,100}){1,100}){1,100}){1,100}) is no regular expression"},
      {"<key>^" + std::string(kMaxSealRuleBytes, 'a') + "</key><true/>",
       "a rule's pattern is 1025 bytes, longer than this check takes (1024)"},
      {many, "holds 1025 rules, more than this check takes (1024)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SealRules rules = rulesOf(c.entries);
    EXPECT_EQ(rules.invalid, c.why);
    EXPECT_TRUE(rules.rules.empty());
  }
}

// A rule whose matching would cost without bound (backreferences on a long
// name) stops at PCRE2's limits and says so.
TEST(SealRules, MatchingPastItsLimitsSaysSo) {
  SealRules rules = rulesOf("<key>^(a*)*\\1\\1\\1$</key><true/><key>^.*</key><true/>");
  ASSERT_EQ(rules.invalid, std::nullopt);
  RuleMatch match = bestSealRule(rules, std::string(95, 'a') + "b");
  EXPECT_TRUE(match.overBound);
  EXPECT_EQ(match.rule, nullptr);
  EXPECT_FALSE(bestSealRule(rules, "aaa").overBound);
}

}  // namespace
}  // namespace harrowmint::pack
