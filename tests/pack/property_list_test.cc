#include "pack/property_list.h"

#include <gtest/gtest.h>

#include <string>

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

// Entries are checked by position, so the reader must keep the document's order in both forms. A
// failed ASSERT leaves only this function; the calling test goes on.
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
  // The base64 text begins with "0I", values 52 and 8, whose first eight bits are 11010000, or
  // 0xd0. Without the cast a signed char would compare as -48.
  EXPECT_EQ(static_cast<unsigned char>(hash->bytes[0]), 0xd0);
  EXPECT_EQ(value.stringAt("CFBundleName"), "Caf\xc3\xa9 & Co");
  EXPECT_EQ(value.find("count")->number(), 37.0);
  ASSERT_EQ(value.find("list")->items.size(), 2u);
  EXPECT_FALSE(value.isTrue("missing"));
  // A value of another kind gives no string: the integer is not turned into "37".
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
  // The ampersand was decoded when the binary form was made, so it must be escaped again on the
  // way out.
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

}  // namespace
}  // namespace harrowmint::pack
