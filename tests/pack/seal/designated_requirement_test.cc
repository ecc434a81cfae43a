/*
 * Feeds requirement texts to identityRequirementOf and checks that it returns an identifier and
 * team only when the text demands both.
 */
#include "pack/seal/designated_requirement.h"

#include <gtest/gtest.h>

#include <string>

namespace harrowmint::pack {
namespace {

// What codesign writes for code signed with a certificate names an
// identifier and a team; anything else is left to the code directory hash.
TEST(DesignatedRequirement, TheIdentifierAndTeamOfCodesignsRequirementsAndNothingElse) {
  struct Case {
    std::string text;
    std::string identity;  // "identifier/team"; empty: none
  };
  // The second text shows that a "designated =>" prefix, an unquoted identifier and the longer
  // certificate clause are accepted. The last must give nothing: its "or" lets code named b pass
  // with no team at all.
  const Case cases[] = {
      {"identifier \"com.example.Helper\" and anchor apple generic and certificate "
       "1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* "
       "exists */ and certificate leaf[subject.OU] = ABCDE12345",
       "com.example.Helper/ABCDE12345"},
      {"designated => identifier Helper and anchor apple generic and (certificate "
       "leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] /* "
       "exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate "
       "leaf[subject.OU] = \"ABCDE12345\")",
       "Helper/ABCDE12345"},
      {"cdhash H\"0123456789abcdef0123456789abcdef01234567\"", ""},
      {"identifier \"com.example.Helper\"", ""},
      {"identifier \"com.example.Helper\" and anchor apple generic", ""},
      {"identifier a and anchor apple generic and certificate leaf[subject.OU] = T or identifier b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto identity = identityRequirementOf(c.text);
    // The slash keeps the two outcomes apart: no identity gives "", while an identity with both
    // parts empty would give "/".
    EXPECT_EQ(identity ? identity->identifier + "/" + identity->team : std::string(), c.identity);
  }
}

}  // namespace
}  // namespace harrowmint::pack
