/*
 * Checks a tar reader by feeding it archives assembled as byte strings and comparing what comes
 * out. Most cases turn one table row into a header block with tarHeader, let TarBuilder close the
 * archive, and pass the bytes to readArchive. The ReadOutcome that returns holds the entries read
 * so far and an ending, which is "end" for a normal finish or the name of the error that stopped
 * the read. The end-of-archive cases hand over raw bytes where the closing blocks themselves
 * matter, and the last test reads fields straight from a Header with no archive around it.
 */
#include "unpack/tar_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/base/error_name.h"
#include "support/error_name_printing.h"
#include "support/tar_builder.h"
#include "support/tar_reading.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::ending;
using testing::fileFields;
using testing::readArchive;
using testing::ReadOutcome;
using testing::TarBuilder;
using testing::tarHeader;
using testing::TarHeaderFields;
using testing::tarPadded;

// Size text is octal: 1750 is 1*512 + 7*64 + 5*8 = 1000. Trailing spaces and NULs are dropped, one
// leading sign is accepted, and underscores may stand only between digits. A minus sign passes
// only while the value stays zero, so "-1" overflows, while "-8" fails earlier because 8 is not an
// octal digit.
TEST(TarReader, SizeTexts) {
  struct Case {
    std::string sizeField;
    std::string expected;  // the size in decimal, or the error name
  };
  // Strings holding a NUL need an explicit length, or they would stop at it. The "17\0" "5"
  // literal is split because \05 would be read as a single escape. Its NUL sits between digits and
  // is rejected, so the size text is not simply cut at the first NUL. Twelve sevens give 8^12 - 1.
  const Case cases[] = {
      {std::string("00000001750\0", 12), "1000"},
      {"   1750 ", "InvalidCharacter"},  // leading spaces are not trimmed
      {"1750   ", "1000"},
      {"-0", "0"},
      {"-0_0", "0"},
      {"-1", "Overflow"},
      {"-8", "InvalidCharacter"},
      {"-18", "Overflow"},  // the first character that fails decides
      {"-81", "InvalidCharacter"},
      {"-", "InvalidCharacter"},
      {"-_0", "InvalidCharacter"},
      {"-0_", "InvalidCharacter"},
      {"+17", "15"},
      {"1_7", "15"},
      {"_17", "InvalidCharacter"},
      {"17_", "InvalidCharacter"},
      {"+", "InvalidCharacter"},
      {"+_1", "InvalidCharacter"},
      {"", "0"},
      {"00000000000", "0"},
      {"0 ", "0"},
      {" 0", "InvalidCharacter"},
      {"1 7", "InvalidCharacter"},
      {std::string("17\0"
                   "5",
                   4),
       "InvalidCharacter"},
      {"9", "InvalidCharacter"},
      {"777777777777", "68719476735"},  // twelve digits, no NUL
  };
  for (const Case& c : cases) {
    TarHeaderFields fields;
    fields.name = "d";
    fields.typeFlag = '5';  // no data area, so only the size text matters
    fields.size = c.sizeField;
    ReadOutcome outcome = readArchive(TarBuilder().raw(tarHeader(fields)).end().bytes());
    // A rejected size yields no entry, so the error name in ending stands in for the number and
    // one string covers both outcomes.
    std::string got = outcome.entries.empty() ? outcome.ending : std::to_string(outcome.entries[0].size);
    EXPECT_EQ(got, c.expected) << "size field \"" << c.sizeField << "\"";
  }
}

// Prefix and name are joined with a slash only when the magic is "ustar" plus a NUL; a space in
// that sixth byte leaves the prefix out. An empty prefix adds no slash. The longest case fills
// both fields with no terminator and gives 155 + 1 + 100 = 256 characters. A ".." prefix comes
// back unresolved.
TEST(TarReader, FullNameTakesThePrefixOnlyUnderTheUstarMagic) {
  struct Case {
    std::string magic;
    std::string version;
    std::string prefix;
    std::string name;
    std::string expected;
  };
  // The length of 6 keeps the NUL as part of the magic.
  const std::string ustar("ustar\0", 6);
  const Case cases[] = {
      {ustar, "00", "a/b", "c", "a/b/c"},
      {"ustar ", std::string(" \0", 2), "a/b", "c", "c"},  // the older GNU layout
      {std::string(6, '\0'), "", "a/b", "c", "c"},
      {ustar, "00", "", "c", "c"},
      {ustar, "00", "", std::string(100, 'n'), std::string(100, 'n')},
      {ustar, "00", std::string(155, 'p'), std::string(100, 'n'), std::string(155, 'p') + "/" + std::string(100, 'n')},
      {ustar, "00", "..", "x", "../x"},
  };
  for (const Case& c : cases) {
    TarHeaderFields fields;
    fields.magic = c.magic;
    fields.version = c.version;
    fields.prefix = c.prefix;
    fields.name = c.name;
    fields.typeFlag = '5';
    ReadOutcome outcome = readArchive(TarBuilder().raw(tarHeader(fields)).end().bytes());
    // Both assertions stop the test before entries[0] is read from an empty vector.
    ASSERT_EQ(outcome.ending, "end");
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0].name, c.expected) << "prefix " << c.prefix << " name " << c.name;
  }
}

TEST(TarReader, TypeFlags) {
  struct Case {
    char typeFlag;
    std::string size;
    std::string expected;  // an entry kind or an error name
  };
  const Case cases[] = {
      {'\0', "0", "file"},
      {'0', "0", "file"},
      {'2', "0", "link"},
      {'5', "0", "directory"},
      {'1', "0", "TarUnsupportedFileType"},
      {'1', "9", "InvalidCharacter"},  // the size is parsed before the type is looked at
      {'x', "9", "InvalidCharacter"},
      {'3', "0", "TarUnsupportedFileType"},
      {'4', "0", "TarUnsupportedFileType"},
      {'6', "0", "TarUnsupportedFileType"},
      {'7', "0", "TarUnsupportedFileType"},
      {'L', "0", "TarUnsupportedFileType"},
      {'K', "0", "TarUnsupportedFileType"},
  };
  for (const Case& c : cases) {
    TarHeaderFields fields;
    fields.name = "entry";
    fields.typeFlag = c.typeFlag;
    fields.size = c.size;
    ReadOutcome outcome = readArchive(TarBuilder().raw(tarHeader(fields)).end().bytes());
    // Starts as the ending and is replaced only if an entry came out, so unsupported types show
    // their error name.
    std::string got = outcome.ending;
    if (!outcome.entries.empty()) {
      TarEntryKind kind = outcome.entries[0].kind;
      // Any kind other than file or link is labelled "directory", so a new TarEntryKind needs its
      // own branch here.
      got = kind == TarEntryKind::RegularFile ? "file" : kind == TarEntryKind::SymbolicLink ? "link" : "directory";
    }
    // The cast prints the flag as a number, which keeps the NUL flag readable.
    EXPECT_EQ(got, c.expected) << "type flag " << static_cast<int>(c.typeFlag);
  }
}

TEST(TarReader, EndOfTheArchive) {
  // Serves as a tripwire: placed after an end marker, it would turn the ending into
  // TarUnsupportedFileType if the reader went on to it.
  TarHeaderFields unsupported;
  unsupported.name = "hard";
  unsupported.typeFlag = '1';
  TarHeaderFields emptyLink;
  emptyLink.typeFlag = '2';
  TarHeaderFields emptyNamedDirectory;
  emptyNamedDirectory.typeFlag = '5';
  // Same empty name, but a size of 1, which is enough to make it an entry instead of the marker.
  TarHeaderFields emptyNamedFileWithData = fileFields("", 1);

  struct Case {
    const char* what;
    std::string bytes;
    size_t entries;
    std::string ending;
  };
  // Running out of bytes exactly between 512-byte blocks is a normal end even without a marker,
  // but a partial header is an error. Entries read before that error are still reported, hence the
  // count of 1 for the 300-byte tail.
  const Case cases[] = {
      {"an empty file", "", 0, "end"},
      {"two blocks of zeros", std::string(1024, '\0'), 0, "end"},
      {"the block after the marker is not looked at", std::string(512, '\0') + tarHeader(unsupported), 0, "end"},
      {"a file ending at a header boundary", TarBuilder().file("f", "data").bytes(), 1, "end"},
      {"100 bytes", std::string(100, 'a'), 0, "UnexpectedEndOfStream"},
      {"a header and 300 bytes", TarBuilder().directory("d").raw(std::string(300, '\0')).bytes(), 1,
       "UnexpectedEndOfStream"},
      {"a link with empty name and size 0 is the marker", tarHeader(emptyLink) + tarHeader(unsupported), 0, "end"},
      {"a directory with empty name is an entry", tarHeader(emptyNamedDirectory) + std::string(1024, '\0'), 1, "end"},
      {"a file with empty name and data is an entry",
       tarHeader(emptyNamedFileWithData) + tarPadded("x") + std::string(1024, '\0'), 1, "end"},
  };
  for (const Case& c : cases) {
    ReadOutcome outcome = readArchive(c.bytes);
    EXPECT_EQ(outcome.entries.size(), c.entries) << c.what;
    EXPECT_EQ(outcome.ending, c.ending) << c.what;
  }
}

// Mode text is octal too, but text that is malformed or negative gives 0 and the read carries on,
// whereas a bad size ends it.
TEST(TarReader, ModeTexts) {
  struct Case {
    std::string modeField;
    uint32_t expected;
  };
  const Case cases[] = {
      {"0000644", 0644},  {"755", 0755},  {"", 0},    {"-1", 0},   {"-755", 0},     {"+7_55", 0755},
      {"0000755 ", 0755}, {"   755 ", 0}, {"64x", 0}, {"_755", 0}, {"4755", 04755},
  };
  for (const Case& c : cases) {
    TarHeaderFields fields{.name = "f", .mode = c.modeField};
    ReadOutcome outcome = readArchive(TarBuilder().raw(tarHeader(fields)).end().bytes());
    ASSERT_EQ(outcome.ending, "end") << c.modeField;
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0].mode, c.expected) << "mode field \"" << c.modeField << "\"";
  }
  // This mode text is valid, so the zero expected below comes from the type flag and not from a
  // failed parse.
  TarHeaderFields directory;
  directory.name = "d";
  directory.typeFlag = '5';
  directory.mode = "0000755";
  ReadOutcome outcome = readArchive(TarBuilder().raw(tarHeader(directory)).end().bytes());
  ASSERT_EQ(outcome.entries.size(), 1u);
  EXPECT_EQ(outcome.entries[0].mode, 0u);  // set for regular files only
}

// A field's text ends at its first NUL or at its full width, whichever comes first. With "xy" at
// offset 10 and a NUL at 12, a ten-byte field gives "xy", while a field starting at 13 gives "zw".
TEST(TarReader, HeaderStr) {
  std::string block(512, '\0');
  block.replace(0, 3, "abc");
  // The final 5 copies past the embedded NUL; without it only "xy" would replace five bytes and
  // the block would shrink to 509.
  block.replace(10, 5, "xy\0zw", 5);
  Header header(block.data());
  EXPECT_EQ(header.str(ustar::kName), "abc");
  EXPECT_EQ(header.str(ustar::Field{0, 2}), "ab");
  EXPECT_EQ(header.str(ustar::Field{10, 10}), "xy");
  EXPECT_EQ(header.str(ustar::Field{13, 2}), "zw");
  EXPECT_EQ(header.str(ustar::Field{3, 7}), "");
}

}  // namespace
}  // namespace harrowmint
