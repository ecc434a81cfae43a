/*
 * Checks how the SOURCE_DATE_EPOCH variable becomes a timestamp for the archive.
 * parseSourceDateEpoch judges the text alone and sourceDateEpoch looks it up in an environment
 * block, where an absent or empty variable means no time was asked for.
 */
#include "pack/source/source_date_epoch.h"

#include <gtest/gtest.h>

#include <string>

#include "pack/payload/tar_writer.h"
#include "support/error_name_printing.h"

namespace harrowmint::pack {
namespace {

// Leading zeros are accepted, so the limit is on the value and not on the number of digits.
// kTarMaxTime itself passes and one more is Overflow, as is a number too long for 64 bits. Signs,
// spaces and an empty text are InvalidCharacter.
TEST(SourceDateEpoch, DigitsAloneUpToTheHeadersLimit) {
  struct Case {
    std::string text;
    std::optional<uint64_t> value;
    ErrorName error = ErrorName::Unexpected;  // when value is none
  };
  const Case cases[] = {
      {"0", 0},
      {"1700000000", 1700000000},
      {"0001700000000", 1700000000},
      {std::to_string(kTarMaxTime), kTarMaxTime},
      {std::to_string(kTarMaxTime + 1), std::nullopt, ErrorName::Overflow},
      {"99999999999999999999999", std::nullopt, ErrorName::Overflow},
      {"", std::nullopt, ErrorName::InvalidCharacter},
      {"-1", std::nullopt, ErrorName::InvalidCharacter},
      {"+1", std::nullopt, ErrorName::InvalidCharacter},
      {" 1", std::nullopt, ErrorName::InvalidCharacter},
      {"1 ", std::nullopt, ErrorName::InvalidCharacter},
      {"1.5", std::nullopt, ErrorName::InvalidCharacter},
      {"0x10", std::nullopt, ErrorName::InvalidCharacter},
  };
  for (const Case& c : cases) {
    auto parsed = parseSourceDateEpoch(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.ok()) << c.text;
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

TEST(SourceDateEpoch, UnsetOrEmptyIsNone) {
  char unrelated[] = "HOME=/h";
  char empty[] = "SOURCE_DATE_EPOCH=";
  char set[] = "SOURCE_DATE_EPOCH=42";
  char bad[] = "SOURCE_DATE_EPOCH=soon";
  // Each array ends in a null pointer, as environ does, because that is the only mark of its end.
  char* const withoutIt[] = {unrelated, nullptr};
  char* const withEmpty[] = {unrelated, empty, nullptr};
  char* const withSet[] = {set, nullptr};
  char* const withBad[] = {bad, nullptr};
  ASSERT_TRUE(sourceDateEpoch(withoutIt).ok());
  // Two layers are checked: the call succeeded, and the optional inside it is empty. An empty
  // value counts as unset here, although parseSourceDateEpoch itself refuses an empty text.
  EXPECT_FALSE(sourceDateEpoch(withoutIt)->has_value());
  ASSERT_TRUE(sourceDateEpoch(withEmpty).ok());
  EXPECT_FALSE(sourceDateEpoch(withEmpty)->has_value());
  ASSERT_TRUE(sourceDateEpoch(withSet).ok());
  EXPECT_EQ(sourceDateEpoch(withSet)->value_or(0), 42u);
  EXPECT_EQ(sourceDateEpoch(withBad).error(), ErrorName::InvalidCharacter);
}

}  // namespace
}  // namespace harrowmint::pack
