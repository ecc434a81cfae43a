// getPlistStringValue over arbitrary text and keys. The input is split at its
// first NUL byte into key and text (no NUL: the key is the first eighth).
// A result must be a view into the text, trimmed of " \t\n\r" at both ends,
// lie after an occurrence of the key and after a "<string>", and be followed
// by a "</string>"; an absent result must match a text lacking one of them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "launcher/plist_lookup.h"

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The same three searches, written out plainly, to say whether a value exists.
bool valueExists(std::string_view text, std::string_view key) {
  size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  size_t open = text.find("<string>", at + key.size());
  if (open == std::string_view::npos) return false;
  return text.find("</string>", open + 8) != std::string_view::npos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view key, text;
  if (split == std::string_view::npos) {
    key = input.substr(0, size / 8);
    text = input.substr(size / 8);
  } else {
    key = input.substr(0, split);
    text = input.substr(split + 1);
  }

  auto value = harrowmint::getPlistStringValue(text, key);
  if (value.has_value() != valueExists(text, key)) harrowmint::fuzzing::fail("presence differs");
  if (!value) return 0;

  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (value->data() < begin || value->data() + value->size() > end) harrowmint::fuzzing::fail("value outside text");
  if (!value->empty() && (isBlank(value->front()) || isBlank(value->back()))) {
    harrowmint::fuzzing::fail("value not trimmed");
  }
  auto offset = static_cast<size_t>(value->data() - begin);
  if (text.find(key) + key.size() + 8 > offset) harrowmint::fuzzing::fail("value before key and <string>");
  if (text.substr(offset + value->size()).find("</string>") == std::string_view::npos) {
    harrowmint::fuzzing::fail("no </string> after the value");
  }
  return 0;
}
