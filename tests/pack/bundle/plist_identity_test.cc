/*
 * Checks what the packer says about an Info.plist whose values the launcher looks up as plain
 * text. Small helpers build the plist text, checkPlistIdentity reads it, and its messages land in
 * a Diagnostics that the test compares word for word. Refusals mean that no identity is returned,
 * while warnings come along with one. The second test looks at the returned values themselves, the
 * required ones and the optional ones.
 */
#include "pack/bundle/plist_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_name_printing.h"

namespace harrowmint::pack {
namespace {

// Puts the entries in as they are, neither escaped nor checked, so a case can pass in a comment or
// a key whose value is no string.
std::string plistOf(const std::string& entries) {
  return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries + "</dict>\n</plist>\n";
}
// The value is not escaped: a case that wants an ampersand writes the entity itself. A NUL byte
// gets through, because std::string carries its length.
std::string entry(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key>\n<string>" + value + "</string>\n";
}
// Writes all three keys that the check asks for. A case that lacks one, or needs something before
// them, joins its own entry calls instead.
std::string identity(const std::string& identifier, const std::string& name, const std::string& executable) {
  return entry("CFBundleIdentifier", identifier) + entry("CFBundleName", name) +
         entry("CFBundleExecutable", executable);
}

// Stands at the head of each expected message, because the check is given this path to name the
// plist by; the text is passed in separately.
const std::string kPath = "A.app/Contents/Info.plist";

// What the launcher's text lookup finds in an Info.plist, and what it would
// refuse or read otherwise than the developer means; each refusal says how
// to mend the plist.
TEST(PlistIdentity, RefusalsAndWarnings) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> refusals, warnings;
  };
  // Messages stand in the order they are given. The empty text brings three refusals, one for each
  // key, so the check goes on past the first missing value; the binary plist brings just one and
  // nothing about keys. "A\0B" is given its length of 3, or the string would end at the NUL. In
  // the comment case the first mention of CFBundleName is in the comment, and the next <string> is
  // the identifier's, so the name is read as "com.example.a".
  const Case cases[] = {
      {"the three values", plistOf(identity("com.example.a", "A", "A")), {}, {}},
      {"a binary plist",
       "bplist00\xd1\x01\x02",
       {kPath + " is a binary plist; the launcher reads Info.plist as text and would stop with UnexpectedNull. "
                "harrowmint-pack writes the XML form of an app's binary Info.plist into the bundle it makes: pack "
                "the app again"},
       {}},
      {"no name",
       plistOf(entry("CFBundleIdentifier", "com.example.a") + entry("CFBundleExecutable", "A")),
       {kPath + ": the launcher finds no value for CFBundleName (the second folder of its workspace); add "
                "<key>CFBundleName</key> followed by <string>...</string> to the XML plist"},
       {}},
      {"nothing at all",
       "",
       {kPath + ": the launcher finds no value for CFBundleIdentifier (the first folder of its workspace); add "
                "<key>CFBundleIdentifier</key> followed by <string>...</string> to the XML plist",
        kPath + ": the launcher finds no value for CFBundleName (the second folder of its workspace); add "
                "<key>CFBundleName</key> followed by <string>...</string> to the XML plist",
        kPath + ": the launcher finds no value for CFBundleExecutable (the file in Contents/MacOS that macOS "
                "starts); add <key>CFBundleExecutable</key> followed by <string>...</string> to the XML plist"},
       {}},
      {"an executable that is a path",
       plistOf(identity("com.example.a", "A", "../A")),
       {kPath + ": CFBundleExecutable \"../A\" is not a file name for Contents/MacOS"},
       {}},
      {"an empty executable",
       plistOf(identity("com.example.a", "A", "")),
       {kPath + ": CFBundleExecutable \"\" is not a file name for Contents/MacOS"},
       {}},
      {"an identifier that climbs",
       plistOf(identity("../../x", "A", "A")),
       {kPath + ": CFBundleIdentifier \"../../x\" holds a \"..\" component; the launcher refuses it with "
                "BadPathName, since it names its workspace folders"},
       {}},
      {"a name that climbs",
       plistOf(identity("com.example.a", "a/../../b", "A")),
       {kPath + ": CFBundleName \"a/../../b\" holds a \"..\" component; the launcher refuses it with BadPathName, "
                "since it names its workspace folders"},
       {}},
      {"a name with a NUL",
       plistOf(identity("com.example.a", std::string("A\0B", 3), "A")),
       {kPath + ": CFBundleName \"A\\x00B\" holds a NUL byte; the launcher refuses it with BadPathName, since it "
                "names its workspace folders"},
       {}},
      // As good as missing: the launcher would leave its folder out.
      {"an empty identifier",
       plistOf(identity("", "A", "A")),
       {kPath + ": CFBundleIdentifier is empty, as good as missing: the workspace folder it names would be left "
                "out, and apps would share the one above it; give it a value"},
       {}},
      {"an empty name",
       plistOf(identity("com.example.a", "", "A")),
       {kPath + ": CFBundleName is empty, as good as missing: the workspace folder it names would be left out, "
                "and apps would share the one above it; give it a value"},
       {}},
      {"a name with a slash",
       plistOf(identity("com.example.a", "A/B", "A")),
       {kPath + ": CFBundleName \"A/B\" holds a \"/\", so it would name two workspace folders instead of one; "
                "give the name without \"/\""},
       {}},
      // The lookup takes the first <string> after the key's first mention.
      {"a key first mentioned in a comment",
       plistOf("<!-- CFBundleName: below -->\n" + entry("CFBundleIdentifier", "com.example.a") +
               entry("CFBundleName", "Real") + entry("CFBundleExecutable", "A")),
       {},
       {kPath + ": the launcher reads CFBundleName as \"com.example.a\", from the first <string> after the first "
                "mention of CFBundleName, which is not that key's own <string> element; check that this is the "
                "value you mean"}},
      {"a key whose value is no string", plistOf(identity("com.example.a", "A", "A") + "<key>X</key><true/>"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, so that the messages of one do not count in the next.
    Diagnostics diagnostics;
    auto found = checkPlistIdentity(c.text, kPath, diagnostics);
    // The whole list is compared, so a message too many fails as well, and a case with an empty
    // list asks for silence.
    EXPECT_EQ(diagnostics.messages(Severity::Refusal), c.refusals);
    EXPECT_EQ(diagnostics.messages(Severity::Warning), c.warnings);
    // Warnings do not matter here: the case with the comment has one and still gets its values.
    if (c.refusals.empty()) {
      EXPECT_TRUE(found.ok());
    } else {
      // One error stands for all the refusals, also for those whose text speaks of BadPathName:
      // that is the launcher's error at a first start, not the one returned here.
      EXPECT_EQ(found.error(), ErrorName::UnexpectedNull);
    }
  }
}

// The values are the lookup's, the optional ones only where named.
TEST(PlistIdentity, TheValuesAsTheLauncherReadsThem) {
  Diagnostics diagnostics;
  const std::string text = plistOf(identity("com.example.a", "A &amp; B", "A") + entry("CFBundleIconFile", "Icon") +
                                   entry("LSMinimumSystemVersion", "12.0"));
  auto found = checkPlistIdentity(text, kPath, diagnostics);
  // The lines below read through found, which must hold a value for that.
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->identifier, "com.example.a");
  EXPECT_EQ(found->name, "A &amp; B");  // the launcher reads the text as it stands
  EXPECT_EQ(found->executable, "A");
  EXPECT_EQ(found->iconFile, "Icon");
  // No entry gives an icon name, so the field is absent and not an empty string.
  EXPECT_EQ(found->iconName, std::nullopt);
  EXPECT_EQ(found->minimumSystemVersion, "12.0");
}

}  // namespace
}  // namespace harrowmint::pack
