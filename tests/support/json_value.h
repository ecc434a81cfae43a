#pragma once

#include <string>
#include <utility>
#include <vector>

namespace harrowmint::testing {

// A parsed JSON document, for tests that check a tool's JSON by its
// structure rather than its spacing.
struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's decoded bytes (UTF-8), or a number as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in document order

  bool isNull() const { return kind == Kind::Null; }
  bool has(const std::string& key) const;
  // The member named key; throws std::out_of_range when there is none.
  const JsonValue& operator[](const std::string& key) const;
  std::vector<std::string> keys() const;
};

// Parses exactly one JSON value with optional white space around it, as
// RFC 8259 has it (\u escapes, surrogate pairs included, become UTF-8).
// Throws std::runtime_error for anything else: bad syntax, trailing text,
// a raw control character in a string, or a key given twice in an object.
JsonValue parseJson(const std::string& text);

}  // namespace harrowmint::testing
