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
      "<key>^Library/</key><dict><key>nested</key><true/><key>weight</key><real>10</real></dict>");
  ASSERT_EQ(rules.size(), 5u);
  struct Case {
    std::string path;
    const SealRule* rule;
  };
  const Case cases[] = {
      {"MacOS/App", rules[0].get()},
      {"Resources/icon.icns", rules[1].get()},
      {"Resources/en.lproj/Main.nib", rules[2].get()},
      // Both weigh 1000: the one listed first wins, whatever else it says.
      {"Resources/en.lproj/locversion.plist", rules[2].get()},
      {"Library/LoginItems/Helper.app", rules[4].get()},
  };
  for (const Case& c : cases) EXPECT_EQ(bestSealRule(rules, c.path), c.rule) << c.path;
  EXPECT_TRUE(rules[2]->optional);
  EXPECT_TRUE(rules[3]->omit);
  EXPECT_TRUE(rules[4]->nested);
  EXPECT_FALSE(rules[1]->omit || rules[1]->optional || rules[1]->nested);
}

TEST(SealRules, RulesSetToFalseOfAnotherKindOrThatDoNotCompileArePassedOver) {
  SealRules rules = rulesOf(
      "<key>^off$</key><false/>"
      "<key>^text$</key><string>yes</string>"
      "<key>^broken($</key><true/>"
      "<key>^kept$</key><true/>");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(bestSealRule(rules, "kept"), rules[0].get());
  for (const char* path : {"off", "text", "broken(", "other"}) EXPECT_EQ(bestSealRule(rules, path), nullptr) << path;
}

}  // namespace
}  // namespace harrowmint::pack
