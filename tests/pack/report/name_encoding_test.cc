/*
 * Checks the functions that turn the bytes of a file name, or of a whole output line, into text to
 * show: escaped for one line, escaped down to ASCII, quoted for JSON, or in base64. The tests are
 * tables of input and expected output and share no state. escapedForLine takes a single name and
 * doubles its backslashes; withControlsEscaped takes the finished line and leaves backslashes
 * alone, so a name already escaped is not escaped twice.
 */
#include "pack/report/name_encoding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace harrowmint::pack {
namespace {

TEST(NameEncoding, EachNameHasItsOwnLineAndJsonForm) {
  struct Case {
    const char* what;
    std::string name;
    bool wellFormed;
    std::string line;
    std::string json;  // for well-formed names only
  };
  // The byte E9 is shown as the four characters \xe9, so a name that really spells those four
  // characters gets its backslash doubled to stay distinct. Some literals are split because a hex
  // escape takes in the hex digits after it: \x9b followed directly by b would be read as one
  // number.
  const Case cases[] = {
      {"plain", "Example.app/x", true, "Example.app/x", "\"Example.app/x\""},
      {"two-byte UTF-8", "caf\xc3\xa9", true, "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"Latin-1 byte", "caf\xe9", false, "caf\\xe9", ""},
      {"text that reads like an escape", "caf\\xe9", true, "caf\\\\xe9", "\"caf\\\\xe9\""},
      {"line breaks and tab", "a\nb\tc\rd", true, "a\\nb\\tc\\rd", "\"a\\nb\\tc\\rd\""},
      {"other controls", "\x01\x7f", true, "\\x01\\x7f", "\"\\u0001\\u007f\""},
      {"quote", "say \"hi\"", true, "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C1 control",
       "a\xc2\x9b"
       "b",
       true, "a\\xc2\\x9bb",
       "\"a\xc2\x9b"
       "b\""},
      {"overlong slash", "\xc0\xaf", false, "\\xc0\\xaf", ""},
      {"surrogate", "\xed\xa0\x80", false, "\\xed\\xa0\\x80", ""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80", ""},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"sequence cut short", "\xe2\x82", false, "\\xe2\\x82", ""},
      // What would make a name look like other bytes than its own.
      {"right-to-left override", "evil\xe2\x80\xaetxt.app", true, "evil\\xe2\\x80\\xaetxt.app",
       "\"evil\xe2\x80\xaetxt.app\""},
      {"first strong isolate",
       "a\xe2\x81\xa8"
       "b",
       true,
       "a\\xe2\\x81\\xa8"
       "b",
       "\"a\xe2\x81\xa8"
       "b\""},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       true,
       "a\\xe2\\x80\\xa8"
       "b",
       "\"a\xe2\x80\xa8"
       "b\""},
      {"paragraph separator",
       "a\xe2\x80\xa9"
       "c",
       true,
       "a\\xe2\\x80\\xa9"
       "c",
       "\"a\xe2\x80\xa9"
       "c\""},
      {"a neighbour that shows itself",
       "a\xe2\x80\xa7"
       "b",
       true,
       "a\xe2\x80\xa7"
       "b",
       "\"a\xe2\x80\xa7"
       "b\""},
  };
  // Two names with the same line form would leave this set smaller than the table.
  std::set<std::string> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isWellFormedUtf8(c.name), c.wellFormed);
    EXPECT_EQ(escapedForLine(c.name), c.line);
    if (c.wellFormed) {
      EXPECT_EQ(jsonString(c.name), c.json);
    }
    lines.insert(escapedForLine(c.name));
  }
  EXPECT_EQ(lines.size(), std::size(cases));
  // The lone byte E9 becomes U+FFFD in JSON and its value is lost, which is why the table gives no
  // JSON form for names that are not well-formed.
  EXPECT_EQ(jsonString("caf\xe9"), "\"caf\\ufffd\"");
}

// The first two names both look like "café": one holds U+00E9, the other a plain e followed by the
// combining accent U+0301.
TEST(NameEncoding, NamesThatLookAlikeShownByteForByte) {
  EXPECT_EQ(escapedToAscii("caf\xc3\xa9"), "caf\\xc3\\xa9");
  EXPECT_EQ(escapedToAscii("cafe\xcc\x81"), "cafe\\xcc\\x81");
  EXPECT_EQ(escapedToAscii("a\\b\nc\xff"), "a\\\\b\\nc\\xff");
}

// The last guard of every line the tool prints: controls escaped, the rest
// (names already escaped, backslashes among them) as it is.
TEST(NameEncoding, LinesCarryNoControlCharacters) {
  // A newline stays where an indented line follows, as in the list of warnings; before unindented
  // text or at the end it is escaped, so the forged refusal in the first case stays on the line it
  // came in.
  const std::pair<std::string, std::string> cases[] = {
      {"a: link to /x\nharrowmint-pack: refused: forged", "a: link to /x\\nharrowmint-pack: refused: forged"},
      {"name: Ex\x1b[31mample\r", "name: Ex\\x1b[31mample\\r"},
      {"tab\there, C1 \xc2\x9b, DEL \x7f", "tab\\there, C1 \\xc2\\x9b, DEL \\x7f"},
      {"already escaped: caf\\xe9, caf\xc3\xa9", "already escaped: caf\\xe9, caf\xc3\xa9"},
      // An operand's raw bytes: a lone C1 byte (CSI, NEL) acts on some
      // terminals, and no byte outside UTF-8 reaches one as it is.
      {"/tmp/caf\xe9: cannot be read", "/tmp/caf\\xe9: cannot be read"},
      {"/tmp/a\x9b"
       "31m\x85"
       "b: not a bundle folder",
       "/tmp/a\\x9b"
       "31m\\x85"
       "b: not a bundle folder"},
      {"/tmp/evil\xe2\x80\xaeppa.exe: refused", "/tmp/evil\\xe2\\x80\\xaeppa.exe: refused"},
      {"warns:\n  Warning: one\n  Warning: two", "warns:\n  Warning: one\n  Warning: two"},
      {"ends in a newline\n", "ends in a newline\\n"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(withControlsEscaped(line), shown) << shown;
}

TEST(NameEncoding, Base64) {
  // Lengths 0 to 4 go through both kinds of padding. FF FE splits into the six-bit values 63, 63
  // and 56, giving "//4=": bytes above 7F count as unsigned, and 63 is a slash.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << text;
}

}  // namespace
}  // namespace harrowmint::pack
