/*
 * Reads JSON text by recursive descent into a tree of JsonValue and looks up members in that tree.
 * parseJson makes a Parser for a single call, and document reads one value and then insists on the
 * end of the text. The parsing methods share the position at_, which only moves forward, so there
 * is no backtracking: the first character of a value decides its kind. A failure throws from any
 * depth with the current byte position, and no partial tree is returned.
 */
#include "support/json_value.h"

#include <cstdlib>
#include <stdexcept>

namespace harrowmint::testing {

bool JsonValue::has(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return true;
  }
  return false;
}

// The reference points into members, so it lasts no longer than this value and not past a change
// to members.
const JsonValue& JsonValue::operator[](const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return member.second;
  }
  throw std::out_of_range("no member " + key);
}

std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> names;
  for (const auto& member : members) names.push_back(member.first);
  return names;
}

namespace {
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  JsonValue document() {
    JsonValue value = parseValue();
    skipSpace();
    if (at_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(at_));
  }

  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // White space is skipped before the look, so at_ stands on the returned character and a caller
  // can step over it with one increment.
  char peek() {
    skipSpace();
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }

  void expect(char c) {
    if (peek() != c) fail(std::string("expected ") + c);
    ++at_;
  }

  // Unlike expect, this skips no white space. A text that ends within the word compares unequal,
  // so "tru" fails here without a read past the end.
  void literal(const std::string& word) {
    if (text_.compare(at_, word.size(), word) != 0) fail("expected " + word);
    at_ += word.size();
  }

  JsonValue parseValue() {
    JsonValue value;
    char c = peek();
    if (c == '{') {
      value.kind = JsonValue::Kind::Object;
      ++at_;
      // The empty object is settled before the loop, which can then demand a key on each round; a
      // trailing comma as in {"a":1,} fails there because '}' is not a quote.
      if (peek() == '}') {
        ++at_;
        return value;
      }
      for (;;) {
        if (peek() != '"') fail("expected a key");
        std::string key = parseString();
        // Checked before the value is parsed, so the error's position is just behind the repeated
        // key.
        if (value.has(key)) fail("key " + key + " given twice");
        expect(':');
        value.members.emplace_back(key, parseValue());
        if (peek() == ',') {
          ++at_;
          continue;
        }
        expect('}');
        return value;
      }
    }
    if (c == '[') {
      value.kind = JsonValue::Kind::Array;
      ++at_;
      if (peek() == ']') {
        ++at_;
        return value;
      }
      for (;;) {
        // After a comma another value is required: in [1,] the ']' goes through to parseNumber,
        // which fails for want of a digit.
        value.items.push_back(parseValue());
        if (peek() == ',') {
          ++at_;
          continue;
        }
        expect(']');
        return value;
      }
    }
    if (c == '"') {
      value.kind = JsonValue::Kind::String;
      value.text = parseString();
      return value;
    }
    if (c == 't' || c == 'f') {
      value.kind = JsonValue::Kind::Boolean;
      value.boolean = c == 't';
      literal(c == 't' ? "true" : "false");
      return value;
    }
    if (c == 'n') {
      literal("null");
      return value;
    }
    // Any other character ends up here too, and is refused by the digit check in parseNumber.
    return parseNumber();
  }

  JsonValue parseNumber() {
    size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    auto digits = [this] {
      size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == from) fail("expected a digit");
    };
    // A leading zero stands alone. For "01" the number ends after the 0, and the 1 is then refused
    // by whoever reads on, such as document with "text after the value".
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else {
      digits();
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      digits();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      digits();
    }
    JsonValue value;
    value.kind = JsonValue::Kind::Number;
    value.text = text_.substr(start, at_ - start);
    // The grammar was checked above, so strtod gets a complete number. A value too large for a
    // double, such as 1e999, becomes infinity here, while text keeps it as written.
    value.number = std::strtod(value.text.c_str(), nullptr);
    return value;
  }

  // Reads four hex digits, highest first, shifting by four bits for each: "00e9" gives 0, 0, 0xe
  // and then 0xe9. The length is checked once, before the loop.
  unsigned hex4() {
    if (at_ + 4 > text_.size()) fail("short \\u escape");
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail("bad \\u escape");
    }
    return value;
  }

  // Splits a code point into six-bit groups behind a lead byte that tells the length: 0x20AC
  // becomes E2 82 AC. Surrogates must be joined or refused before the call, since they are not
  // checked here.
  static void appendUtf8(std::string& out, unsigned point) {
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | point >> 6);
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | point >> 12);
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | point >> 18);
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }

  std::string parseString() {
    expect('"');
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) fail("unterminated string");
      // Taken as unsigned so that bytes from 0x80 up, which may be negative as char, do not fall
      // under the control character check below. Such bytes are copied as they are, without a
      // check that they form valid UTF-8.
      unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return out;
      if (c < 0x20) fail("raw control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) fail("unterminated escape");
      char escape = text_[at_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned point = hex4();
          // A high surrogate counts only with a low one directly behind it. D83D and DE00 give
          // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (point >= 0xD800 && point < 0xDC00) {
            literal("\\u");
            unsigned low = hex4();
            if (low < 0xDC00 || low >= 0xE000) fail("unpaired surrogate");
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          } else if (point >= 0xDC00 && point < 0xE000) {
            fail("unpaired surrogate");
          }
          appendUtf8(out, point);
          break;
        }
        default:
          fail("bad escape");
      }
    }
  }

  // Held by reference, so the text must outlive the parser; parseJson uses both within one
  // expression.
  const std::string& text_;
  size_t at_ = 0;
};
}  // namespace

JsonValue parseJson(const std::string& text) { return Parser(text).document(); }

}  // namespace harrowmint::testing
