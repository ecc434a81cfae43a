#include "pack/report/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/json_value.h"

namespace harrowmint::pack {
namespace {

// Values hold what they say, and only writing escapes them: a name that
// needs escaping comes back as it was through a JSON parser.
TEST(JsonWriter, WritesValuesThatParseBackToWhatTheyHold) {
  const std::string name = "a\\b \"quoted\"\n\ttab\x01 caf\xc3\xa9.app";
  JsonValue object = JsonValue::object();
  object.add("name", JsonValue::of(name))
      .add("count", JsonValue::of(uint64_t{42}))
      .add("none", JsonValue::stringOrNull(""))
      .add("flags", JsonValue::array({JsonValue::of(true), JsonValue::of(false)}))
      .add("empty", JsonValue::array());
  EXPECT_EQ(jsonText(JsonValue::object().add("a", JsonValue::of(uint64_t{1})).add("b", JsonValue::array())),
            "{\"a\": 1, \"b\": []}");
  testing::JsonValue parsed = testing::parseJson(jsonText(object));
  EXPECT_EQ(parsed["name"].text, name);
  EXPECT_EQ(parsed["count"].text, "42");
  EXPECT_TRUE(parsed["none"].isNull());
  EXPECT_EQ(parsed["flags"].items.size(), 2u);
  EXPECT_EQ(parsed.keys(), (std::vector<std::string>{"name", "count", "none", "flags", "empty"}));
}

TEST(JsonWriter, ADocumentHasAMemberALineAndMarkedArraysAnItemALine) {
  JsonValue entries = JsonValue::array({JsonValue::of(uint64_t{1}), JsonValue::of(uint64_t{2})});
  entries.itemLines = true;
  JsonValue none = JsonValue::array();
  none.itemLines = true;
  JsonValue document = JsonValue::object();
  document.add("path", JsonValue::of("A.app"))
      .add("inline", JsonValue::array({JsonValue::of("x")}))
      .add("entries", entries)
      .add("none", none);
  EXPECT_EQ(jsonDocument(document),
            "{\n  \"path\": \"A.app\",\n  \"inline\": [\"x\"],\n  \"entries\": [\n    1,\n    2\n  ],\n"
            "  \"none\": []\n}\n");
  EXPECT_NO_THROW(testing::parseJson(jsonDocument(document)));
}

}  // namespace
}  // namespace harrowmint::pack
