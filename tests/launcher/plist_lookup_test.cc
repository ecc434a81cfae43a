/*
 * Checks a lookup that treats a plist as plain text, not as XML: it goes from the first mention of
 * the key to the next string element and returns its content with the outer blanks trimmed. A
 * table pins down what follows from that, and a second test checks that the result points into the
 * searched text.
 */
#include "launcher/plist_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace harrowmint {
namespace {

TEST(PlistLookup, TextSearchRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string key;
    // nullopt means that no value was found; "" is a value that was found and is empty.
    std::optional<std::string> value;
  };
  // In the comment case the search stops at CFBundleName inside the comment, so the next string
  // element is that of key A: the answer is fromA, not real.
  const Case cases[] = {
      {"plain", "<key>CFBundleName</key><string>Example</string>", "CFBundleName", "Example"},
      {"trimmed, inner space kept", "<key>CFBundleName</key>\n<string>  Ex ample \n</string>", "CFBundleName",
       "Ex ample"},
      {"all blanks", "<key>K</key><string> \t\r\n</string>", "K", ""},
      {"empty", "<key>CFBundleIdentifier</key><string></string>", "CFBundleIdentifier", ""},
      {"first mention in a comment",
       "<!-- CFBundleName --><key>A</key><string>fromA</string>"
       "<key>CFBundleName</key><string>real</string>",
       "CFBundleName", "fromA"},
      {"non-string value takes the next string", "<key>CFBundleName</key><true/><key>X</key><string>x</string>",
       "CFBundleName", "x"},
      {"key inside a longer key", "<key>CFBundleNameExtra</key><string>extra</string>", "CFBundleName", "extra"},
      {"no case folding", "<key>cfbundlename</key><string>x</string>", "CFBundleName", std::nullopt},
      {"missing key", "<key>Other</key><string>x</string>", "CFBundleName", std::nullopt},
      {"no <string> after the key", "<string>x</string><key>CFBundleName</key>", "CFBundleName", std::nullopt},
      {"no </string>", "<key>CFBundleName</key><string>x", "CFBundleName", std::nullopt},
      {"empty text", "", "CFBundleName", std::nullopt},
      {"entities not decoded", "<key>K</key><string>a&amp;b</string>", "K", "a&amp;b"},
      {"binary plist",
       std::string("bplist00\xd1\x01\x02_\x10\x0c"
                   "CFBundleName",
                   23),
       "CFBundleName", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = getPlistStringValue(c.text, c.key);
    // Ends the test on a mismatch, so *c.value below is read only when it holds a value.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.what;
    if (value) {
      EXPECT_EQ(std::string(*value), *c.value) << c.what;
    }
  }
}

TEST(PlistLookup, ResultIsAViewIntoTheText) {
  std::string text = "<key>K</key><string> v </string>";
  auto value = getPlistStringValue(text, "K");
  ASSERT_TRUE(value);
  // The v stands at offset 21, after 20 bytes of markup and one blank. Trimming only moves the
  // view's start, so the text must outlive the value.
  EXPECT_EQ(value->data(), text.data() + text.find('v'));
}

}  // namespace
}  // namespace harrowmint
