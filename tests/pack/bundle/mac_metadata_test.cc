/*
 * Checks which extended attributes of an app are worth telling the developer about, and in what
 * words. attributeKind sorts an attribute by its name alone. AttributeSummary gathers names and
 * paths through add, then gives them out through report, as warnings or refusals, and through
 * notes, for those that signed code could not have carried. Reporting leaves the summary as it
 * was, so one summary serves both the lenient and the strict run.
 */
#include "pack/bundle/mac_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harrowmint::pack {
namespace {

TEST(AttributeKind, PassesOverTheSystemsOwnAndNamesWhatMakesTheApp) {
  struct Case {
    const char* name;
    AttributeKind kind;
  };
  // The near misses matter as much as the hits: com.apple.quarantine.extra and com.apple.csx only
  // begin like names of the other kinds and must stay Ordinary, or their loss would go unreported.
  const Case cases[] = {
      {"com.apple.quarantine", AttributeKind::System},
      {"com.apple.provenance", AttributeKind::System},
      {"com.apple.macl", AttributeKind::System},
      {"com.apple.lastuseddate#PS", AttributeKind::System},
      {"com.apple.metadata:kMDItemWhereFroms", AttributeKind::System},
      {"kMDItemDownloadedDate", AttributeKind::System},
      {"com.apple.cs.CodeDirectory", AttributeKind::OfTheApp},
      {"com.apple.cs.CodeSignature", AttributeKind::OfTheApp},
      {"com.apple.ResourceFork", AttributeKind::ShedBySigning},
      {"com.apple.FinderInfo", AttributeKind::ShedBySigning},
      {"com.apple.quarantine.extra", AttributeKind::Ordinary},
      {"com.apple.metadata:_kMDItemUserTags", AttributeKind::Ordinary},
      {"com.apple.csx", AttributeKind::Ordinary},
      {"com.example.tag", AttributeKind::Ordinary},
  };
  for (const Case& c : cases) EXPECT_EQ(attributeKind(c.name), c.kind) << c.name;
}

TEST(AttributeSummary, OneLinePerNameWithItsCountAndFirstPaths) {
  AttributeSummary summary;
  // Two paths more than a message lists: f0 to f4 are named, f5 and f6 become "and 2 more".
  for (int i = 0; i < 7; ++i) summary.add("com.example.tag", "A.app/f" + std::to_string(i));
  // A System attribute, which must show up in neither the warnings nor the notes below.
  summary.add("com.apple.quarantine", "A.app/f0");
  // The line break must come out escaped, so that the message stays on one line.
  summary.add("com.apple.cs.CodeSignature", "A.app/run\n");
  summary.add("com.apple.FinderInfo", "A.app/doc");
  summary.add("com.apple.ResourceFork", "A.app/doc");
  Diagnostics lenient;
  summary.report(lenient);
  EXPECT_EQ(lenient.messages(Severity::Warning),
            (std::vector<std::string>{
                "extended attribute com.example.tag on 7 entries (A.app/f0, A.app/f1, A.app/f2, A.app/f3, A.app/f4 "
                "and 2 more), which the archive does not carry: a first start makes them without it",
                "extended attribute com.apple.cs.CodeSignature on 1 entry (A.app/run\\n), which the archive does "
                "not carry: a first start makes it without it; it holds a code signature kept outside the Mach-O "
                "format, part of what the app is, so the installed app will not be the one that was signed"}));
  Diagnostics strict(true);
  summary.report(strict);
  // Strict mode turns only the signature attribute into a refusal; com.example.tag stays a
  // warning.
  EXPECT_EQ(strict.messages(Severity::Warning).size(), 1u);
  ASSERT_EQ(strict.messages(Severity::Refusal).size(), 1u);
  EXPECT_TRUE(strict.messages(Severity::Refusal)[0].ends_with("was signed (--strict)"));
  // Code signing refuses code that carries these: dropping them gives the
  // app back as signed, which is said, and is no problem.
  EXPECT_EQ(summary.notes(),
            (std::vector<std::string>{
                "not carried: extended attribute com.apple.FinderInfo on 1 entry (A.app/doc), Finder information, "
                "which codesign refuses in signed code: the app as signed had none, and a first start gives it "
                "back as signed",
                "not carried: extended attribute com.apple.ResourceFork on 1 entry (A.app/doc), a resource fork, "
                "which codesign refuses in signed code: the app as signed had none, and a first start gives it "
                "back as signed"}));
}

}  // namespace
}  // namespace harrowmint::pack
