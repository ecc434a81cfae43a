#include "pack/bundle/property_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/bundle/plist_bounds.h"
#include "support/pack_tool_fixture.h"

namespace harrowmint::pack {
namespace {

constexpr char kXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>rules2</key>\n\t<dict>\n"
    "\t\t<key>^.*</key>\n\t\t<true/>\n"
    "\t\t<key>^Info\\.plist$</key>\n\t\t<dict><key>omit</key><true/><key>weight</key><real>20</real></dict>\n"
    "\t</dict>\n"
    "\t<key>hash2</key>\n\t<data>0I/zs9Cnq+F+8mgEawUYyCSRemHpKarpufrWDCaB/mw=</data>\n"
    "\t<key>CFBundleName</key>\n\t<string>Caf\xc3\xa9 &amp; Co</string>\n"
    "\t<key>count</key>\n\t<integer>37</integer>\n"
    "\t<key>list</key>\n\t<array><string>a</string><false/></array>\n"
    "</dict>\n</plist>\n";

void expectTheDocument(const PlistValue& value) {
  ASSERT_EQ(value.kind, PlistValue::Kind::Dictionary);
  const PlistValue* rules = value.find("rules2");
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->entries.size(), 2u);
  EXPECT_EQ(rules->entries[0].key, "^.*");
  EXPECT_EQ(rules->entries[0].value.kind, PlistValue::Kind::Boolean);
  const PlistValue& omitted = rules->entries[1].value;
  EXPECT_TRUE(omitted.isTrue("omit"));
  EXPECT_EQ(omitted.find("weight")->number(), 20.0);
  const PlistValue* hash = value.find("hash2");
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->kind, PlistValue::Kind::Data);
  EXPECT_EQ(hash->bytes.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(hash->bytes[0]), 0xd0);
  EXPECT_EQ(value.stringAt("CFBundleName"), "Caf\xc3\xa9 & Co");
  EXPECT_EQ(value.find("count")->number(), 37.0);
  ASSERT_EQ(value.find("list")->items.size(), 2u);
  EXPECT_FALSE(value.isTrue("missing"));
  EXPECT_EQ(value.stringAt("count"), std::nullopt);
}

TEST(PropertyList, ReadsXmlAndBinaryAlike) {
  auto xml = readPropertyList(kXml);
  ASSERT_TRUE(xml);
  expectTheDocument(*xml);
  const std::string binary = testing::binaryPlist(kXml);
  ASSERT_TRUE(isBinaryPropertyList(binary));
  auto fromBinary = readPropertyList(binary);
  ASSERT_TRUE(fromBinary);
  expectTheDocument(*fromBinary);
}

TEST(PropertyList, WritesABinaryOneAsXml) {
  auto xml = propertyListAsXml(testing::binaryPlist(kXml));
  ASSERT_TRUE(xml);
  EXPECT_FALSE(isBinaryPropertyList(*xml));
  EXPECT_NE(xml->find("<key>CFBundleName</key>\n\t<string>Caf\xc3\xa9 &amp; Co</string>"), std::string::npos) << *xml;
  auto again = readPropertyList(*xml);
  ASSERT_TRUE(again);
  expectTheDocument(*again);
}

TEST(PropertyList, RefusesWhatIsNoPropertyList) {
  for (std::string bytes : {std::string(), std::string("bplist00\xd1\x01\x02", 11), std::string("not a plist"),
                            std::string("<plist><dict><key>a</key>")}) {
    SCOPED_TRACE(bytes);
    auto read = readPropertyList(bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ErrorName::InvalidArgument);
  }
}

// A hostile seal or Info.plist nested far deeper than any real one is no
// property list the tool reads, binary or XML, and never exhausts its stack.
TEST(PropertyList, RefusesOneNestedBeyondAnyRealOne) {
  constexpr int kLevels = 200000;
  std::string deep = "<plist version=\"1.0\"><dict><key>files2</key>";
  for (int i = 0; i < kLevels; ++i) deep += "<array>";
  for (int i = 0; i < kLevels; ++i) deep += "</array>";
  deep += "</dict></plist>";
  auto read = readPropertyList(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ErrorName::InvalidArgument);
  auto xml = propertyListAsXml(deep);
  ASSERT_FALSE(xml);
  EXPECT_EQ(xml.error(), ErrorName::InvalidArgument);

  // The binary form: object i an array of one reference, to object i + 1;
  // four-byte offsets and references.
  auto bigEndian = [](std::string& to, uint64_t number, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) to += static_cast<char>(number >> shift & 0xff);
  };
  std::string binary = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint64_t i = 0; i <= kLevels; ++i) {
    offsets.push_back(binary.size());
    binary += i < kLevels ? '\xa1' : '\xa0';
    if (i < kLevels) bigEndian(binary, i + 1, 4);
  }
  uint64_t table = binary.size();
  for (uint64_t offset : offsets) bigEndian(binary, offset, 4);
  binary += std::string(6, '\0') + "\x04\x04";
  bigEndian(binary, offsets.size(), 8);
  bigEndian(binary, 0, 8);
  bigEndian(binary, table, 8);
  auto fromBinary = readPropertyList(binary);
  ASSERT_FALSE(fromBinary);
  EXPECT_EQ(fromBinary.error(), ErrorName::InvalidArgument);
  // The same cut at object 20, a depth real files have, reads.
  binary[8 + 5 * 20] = '\xa0';
  EXPECT_TRUE(readPropertyList(binary));
}

// A binary property list of objects, each given as its marker and its
// references (one byte each unless referenceBytes says more), the first the
// top one.
std::string binaryOf(const std::vector<std::string>& objects, int referenceBytes = 1) {
  std::string binary = "bplist00";
  std::vector<size_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(binary.size());
    binary += object;
  }
  size_t table = binary.size();
  for (size_t offset : offsets) binary += static_cast<char>(offset);
  binary += std::string(6, '\0') + '\x01' + static_cast<char>(referenceBytes);
  for (uint64_t number : {uint64_t{offsets.size()}, uint64_t{0}, uint64_t{table}}) {
    for (int shift = 56; shift >= 0; shift -= 8) binary += static_cast<char>(number >> shift & 0xff);
  }
  return binary;
}

// Input libplist would read into a tree deeper than the stack takes, into
// more objects than memory holds, or into a key on which it asserts: each
// refused before libplist sees it, as no property list.
TEST(PropertyList, RefusesWhatLibplistWouldCrashOrStallOn) {
  constexpr int kLevels = 30000;
  auto hidingClosers = [](const std::string& opener) {
    std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < kLevels; ++i) text += opener;
    for (int i = 0; i < kLevels; ++i) text += "</array>";
    return text + "</plist>";
  };
  // Nine-byte references, which libplist reads by their last eight bytes.
  std::vector<std::string> wide;
  for (int i = 0; i < 300; ++i) wide.push_back(std::string("\xa1") + std::string(8, '\0') + static_cast<char>(i + 1));
  wide.push_back("\xa0");
  // Each array holds the next twice: 2^40 arrays once read.
  std::vector<std::string> shared;
  for (int i = 0; i < 40; ++i)
    shared.push_back(std::string("\xa2") + static_cast<char>(i + 1) + static_cast<char>(i + 1));
  shared.push_back("\xa0");
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"closers in processing instructions", hidingClosers("<array><?hide </array>?>")},
      {"closers in a DOCTYPE's internal subset", hidingClosers("<array><!DOCTYPE plist [ </array> ]>")},
      {"closers in quotes of a processing instruction", hidingClosers("<array><?hide \"?></array>\"?>")},
      {"nine-byte references", binaryOf(wide, 9)},
      {"shared containers", binaryOf(shared)},
      // {"a\0": true} with the key in UTF-16.
      {"a UTF-16 key holding U+0000", binaryOf({"\xd1\x01\x02", std::string("\x62\x00\x61\x00\x00", 5), "\x09"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(plistSafeForLibplist(c.bytes));
    auto read = readPropertyList(c.bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ErrorName::InvalidArgument);
    auto xml = propertyListAsXml(c.bytes);
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error(), ErrorName::InvalidArgument);
  }
}

// What is skipped where libplist skips it still reads: a DOCTYPE with an
// internal subset, a processing instruction, comments and CDATA holding tags.
TEST(PropertyList, ReadsWhatLibplistSkipsAroundItsTree) {
  auto read = readPropertyList(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY e \"]>\"> ]>\n<?note <dict> ?>"
      "<plist version=\"1.0\"><dict><!-- <array> --><key>a</key><string>x<!-- </string> -->"
      "<![CDATA[<dict>]]></string><key>b</key><array><true/></array></dict></plist>");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->stringAt("a"), "x<dict>");
  ASSERT_NE(read->find("b"), nullptr);
  EXPECT_EQ(read->find("b")->items.size(), 1u);
  // A UTF-16 key without U+0000, and an ASCII one, read as keys.
  auto binary = readPropertyList(
      binaryOf({"\xd2\x01\x02\x03\x03", std::string("\x61\x00\xe9", 3), std::string("\x51\x62", 2), "\x09"}));
  ASSERT_TRUE(binary);
  EXPECT_TRUE(binary->isTrue("\xc3\xa9"));
  EXPECT_TRUE(binary->isTrue("b"));
}

}  // namespace
}  // namespace harrowmint::pack
