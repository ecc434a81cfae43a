/*
 * Checks the ustar headers and archives of the tar writer byte by byte. The first tests call
 * makeTarHeader, splitTarName and tarEntryBytes directly and look at single fields by offset. The
 * later ones drive a TarWriter, which hands its output to a callback: here a lambda that collects
 * the bytes in a string or drops them. Entries are added in archive order and finish writes the
 * end marker. Limits are tried at the last value that fits and at the first that does not.
 */
#include "pack/payload/tar_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launcher/base/file_calls.h"
#include "support/error_name_printing.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

// Takes the width from the caller and does not stop at a NUL, so padding and terminators are
// compared too.
std::string field(const TarHeader& header, size_t offset, size_t width) {
  return std::string(header.data() + offset, width);
}

TEST(TarWriter, HeaderFieldsAreByteExact) {
  auto header = makeTarHeader(TarEntryKind::RegularFile, "Sample.app/Contents/MacOS/Sample", 0100755, 1000);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(field(*header, 0, 100), "Sample.app/Contents/MacOS/Sample" + std::string(68, '\0'));
  // The mode goes in as 0100755, with the file-type bit, and comes out as 0755 in seven digits;
  // the type has its own flag at offset 156.
  EXPECT_EQ(field(*header, 100, 8), std::string("0000755\0", 8));
  EXPECT_EQ(field(*header, 108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(*header, 116, 8), std::string("0000000\0", 8));
  // 1000 is octal 1750, padded to eleven digits and closed by a NUL.
  EXPECT_EQ(field(*header, 124, 12), std::string("00000001750\0", 12));
  EXPECT_EQ(field(*header, 136, 12), std::string("00000000000\0", 12));
  EXPECT_EQ((*header)[156], '0');
  EXPECT_EQ(field(*header, 157, 100), std::string(100, '\0'));
  // Split into two literals because "\0" followed directly by digits would be read as one octal
  // escape, and the version's 00 would be lost.
  EXPECT_EQ(field(*header, 257, 8), std::string("ustar\0"
                                                "00",
                                                8));
  EXPECT_EQ(field(*header, 265, 64), std::string(64, '\0'));  // owner and group names
  EXPECT_EQ(field(*header, 345, 155), std::string(155, '\0'));

  // The checksum: six octal digits, NUL, space; the sum of all bytes with
  // the checksum field counted as spaces.
  unsigned sum = 0;
  // The cast keeps bytes above 127 from counting as negative where char is signed. Even 512 bytes
  // of 255 give 130560, octal 377000, so six digits suffice.
  for (size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>((*header)[i]);
  char expected[9];
  std::snprintf(expected, sizeof expected, "%06o", sum);
  EXPECT_EQ(field(*header, 148, 8), std::string(expected, 6) + std::string("\0 ", 2));
}

// The time field: octal seconds as the size field is written, zero by
// default, and no time the field cannot hold.
TEST(TarWriter, ModificationTimes) {
  struct Case {
    uint64_t modified;
    std::string timeField;
  };
  // Eleven digits and the NUL reach 2^33 - 1. A larger value gives up the terminator for a twelfth
  // digit, which reaches 2^36 - 1, so a reader must stop at the field's end and not look for a
  // NUL.
  const Case cases[] = {
      {0, std::string("00000000000\0", 12)},
      {1700000000, std::string("14524770400\0", 12)},
      {077777777777ull, std::string("77777777777\0", 12)},
      {kTarMaxTime, "777777777777"},  // twelve digits, no terminator
  };
  for (const Case& c : cases) {
    for (TarEntryKind kind : {TarEntryKind::RegularFile, TarEntryKind::Directory, TarEntryKind::SymbolicLink}) {
      auto header = makeTarHeader(kind, "a.app/x", 0644, 1, c.modified);
      ASSERT_TRUE(header.ok()) << c.modified;
      EXPECT_EQ(field(*header, 136, 12), c.timeField) << c.modified;
    }
  }
  EXPECT_EQ(makeTarHeader(TarEntryKind::RegularFile, "a.app/x", 0644, 0, kTarMaxTime + 1).error(), ErrorName::Overflow);
}

TEST(TarWriter, KindsAndSizes) {
  struct Case {
    TarEntryKind kind;
    uint64_t size;
    char typeFlag;
    std::string sizeField;
  };
  // The directory is given 4096 and must write 0, since a reader that passes over data by this
  // field would otherwise skip entries. 16 is octal 20.
  const Case cases[] = {
      {TarEntryKind::Directory, 4096, '5', std::string("00000000000\0", 12)},  // directories carry no data
      {TarEntryKind::SymbolicLink, 16, '2', std::string("00000000020\0", 12)},
      {TarEntryKind::RegularFile, 0, '0', std::string("00000000000\0", 12)},
      {TarEntryKind::RegularFile, 077777777777ull, '0', std::string("77777777777\0", 12)},
      {TarEntryKind::RegularFile, 0100000000000ull, '0', "100000000000"},  // twelve digits, no terminator
      {TarEntryKind::RegularFile, kTarMaxSize, '0', "777777777777"},
  };
  for (const Case& c : cases) {
    auto header = makeTarHeader(c.kind, "a.app/x", 0644, c.size);
    ASSERT_TRUE(header.ok()) << c.size;
    EXPECT_EQ((*header)[156], c.typeFlag);
    EXPECT_EQ(field(*header, 124, 12), c.sizeField) << c.size;
  }
  EXPECT_EQ(makeTarHeader(TarEntryKind::RegularFile, "a.app/x", 0644, kTarMaxSize + 1).error(), ErrorName::FileTooBig);
  // The header's 512 bytes plus the data rounded up to whole blocks: 513 bytes take 1024, which
  // makes 1536. A folder counts its header alone.
  EXPECT_EQ(tarEntryBytes(TarEntryKind::Directory, 4096), 512u);
  EXPECT_EQ(tarEntryBytes(TarEntryKind::RegularFile, 0), 512u);
  EXPECT_EQ(tarEntryBytes(TarEntryKind::RegularFile, 513), 1536u);
}

TEST(TarWriter, NamesSplitIntoPrefixAtASlash) {
  const std::string dir155 = std::string(150, 'p') + ".app";  // 154 bytes
  struct Case {
    std::string full;
    bool fits;
    std::string prefix;
    std::string name;
  };
  // A name of up to 100 bytes stays whole. A longer one is cut at a slash with 1 to 155 bytes
  // before it and 1 to 100 after it. "a/b/" with 98 more is 102 bytes: cut at the first slash,
  // "b/" and the rest make exactly 100, so the later slash is not used.
  const Case cases[] = {
      {std::string(100, 'n'), true, "", std::string(100, 'n')},
      {std::string("a/").append(99, 'n'), true, "a", std::string(99, 'n')},
      {std::string("a/").append(100, 'n'), true, "a", std::string(100, 'n')},
      // The leftmost usable "/" wins, and the name part stays non-empty.
      {std::string("a/b/").append(98, 'n'), true, "a", std::string("b/").append(98, 'n')},
      {dir155 + "/" + std::string(101, 'n') + "/", false, "", ""},
      {std::string(155, 'p') + "/" + std::string(100, 'n'), true, std::string(155, 'p'), std::string(100, 'n')},
      {std::string(156, 'p') + "/" + std::string(99, 'n'), false, "", ""},  // prefix over 155
      {std::string(101, 'n'), false, "", ""},                               // no "/" at all
      {std::string("/").append(100, 'n'), false, "", ""},                   // an empty prefix would lose the "/"
      {std::string(101, 'n') + "/", false, "", ""},                         // nothing after the only "/"
      {std::string("a/").append(101, 'n'), false, "", ""},                  // last component over 100
      {std::string(150, 'p') + "/" + std::string(105, 'n'), false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    auto split = splitTarName(c.full);
    ASSERT_EQ(split.has_value(), c.fits) << c.full.size() << " " << c.full.substr(0, 8);
    if (!c.fits) {
      // The header must refuse what the split refuses; there are no parts to compare after that.
      EXPECT_EQ(makeTarHeader(TarEntryKind::RegularFile, c.full, 0644, 0).error(), ErrorName::NameTooLong);
      continue;
    }
    EXPECT_EQ(split->prefix, c.prefix);
    EXPECT_EQ(split->name, c.name);
    auto header = makeTarHeader(TarEntryKind::RegularFile, c.full, 0644, 0);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(std::string(header->data() + 345, c.prefix.size()), c.prefix);
    EXPECT_EQ(std::string(header->data(), c.name.size()), c.name);
  }
  // 155 + 1 + 100 is 256. The slash counts towards the full name although neither field stores it;
  // one byte more makes the name part 101.
  std::string longest = std::string(155, 'p') + "/" + std::string(100, 'n');
  EXPECT_EQ(longest.size(), ustar::kFullNameBytes);
  EXPECT_FALSE(splitTarName(longest + "x").has_value());
}

TEST(TarWriter, LinkTargetsUpTo1023Bytes) {
  std::string archive;
  auto append = [&archive](std::string_view bytes) -> Status {
    archive.append(bytes);
    return {};
  };
  TarWriter writer(append);
  ASSERT_TRUE(writer.addSymbolicLink("a.app/Current", std::string(1023, 't')).ok());
  // The refusal has to come before the header is handed to append, which has no way to take bytes
  // back.
  EXPECT_EQ(writer.addSymbolicLink("a.app/Long", std::string(1024, 't')).error(), ErrorName::NameTooLong);
  ASSERT_EQ(archive.size(), 512u + 1024u);  // nothing of the refused link was written
  EXPECT_EQ(archive.substr(124, 12), std::string("00000001777\0", 12));
  EXPECT_EQ(archive[156], '2');
  EXPECT_EQ(archive.substr(157, 100), std::string(100, '\0'));  // the link-name field stays empty
  EXPECT_EQ(archive.substr(512, 1023), std::string(1023, 't'));
  // Offset 512 + 1023, the single byte of padding.
  EXPECT_EQ(archive[1535], '\0');
}

TEST(TarWriter, WholeArchiveMatchesTheDialect) {
  testing::TempDir temp;
  testing::writeFile(temp / "data", "hello");
  auto fd = openForReading(kCurrentDirectory, (temp / "data").string());
  ASSERT_TRUE(fd.ok());

  std::string archive;
  auto append = [&archive](std::string_view bytes) -> Status {
    archive.append(bytes);
    return {};
  };
  TarWriter writer(append);
  ASSERT_TRUE(writer.addDirectory("a.app/", 0755).ok());
  ASSERT_TRUE(writer.addFile("a.app/data", 0600, 5, fd->get()).ok());
  ASSERT_TRUE(writer.addSymbolicLink("a.app/link", "data").ok());
  ASSERT_TRUE(writer.finish().ok());

  testing::TarBuilder expected;
  expected.raw(testing::tarHeader({.name = "a.app/", .mode = "0000755", .typeFlag = '5'}));
  expected.file("a.app/data", "hello", 0600);
  expected.symlink("a.app/link", "data");
  expected.end();
  // The builder writes its own mode for links and leaves owner fields empty;
  // compare block by block on what the reader takes.
  ASSERT_EQ(archive.size(), expected.bytes().size());
  EXPECT_EQ(writer.bytesWritten(), archive.size());
  for (size_t block = 0; block < archive.size(); block += 512) {
    // Name, size, type flag, magic and prefix. The loop does not tell headers from data blocks, so
    // in a data block the same ranges compare content; the first one covers "hello" and "data"
    // whole.
    for (auto [offset, width] : {std::pair{0, 100}, {124, 12}, {156, 1}, {257, 6}, {345, 155}}) {
      EXPECT_EQ(archive.substr(block + offset, width), expected.bytes().substr(block + offset, width))
          << "block " << block / 512 << " offset " << offset;
    }
  }
  // Checked by itself because the loop leaves the mode out. Block 0 is the folder's header, block
  // 1 the file's and block 2 its data.
  EXPECT_EQ(archive.substr(512 + 100, 8), std::string("0000600\0", 8));
  EXPECT_EQ(archive.substr(1024, 5), "hello");
  EXPECT_EQ(archive.substr(archive.size() - 1024), std::string(1024, '\0'));
}

TEST(TarWriter, FileThatChangedWhileBeingPacked) {
  testing::TempDir temp;
  testing::writeFile(temp / "data", "12345");
  struct Case {
    uint64_t announced;
    ErrorName error;
  };
  // The file holds 5 bytes. Announcing 6 leaves the reading one short; announcing 4 leaves one
  // over. The size stands in the header, ahead of the data, so a mismatch found while reading can
  // only be reported.
  for (const Case& c : {Case{6, ErrorName::UnexpectedEndOfStream}, Case{4, ErrorName::FileTooBig}}) {
    // Reading moves the descriptor's position, so each case opens the file again.
    auto fd = openForReading(kCurrentDirectory, (temp / "data").string());
    ASSERT_TRUE(fd.ok());
    auto discard = [](std::string_view) -> Status { return {}; };
    TarWriter writer(discard);
    EXPECT_EQ(writer.addFile("a.app/data", 0644, c.announced, fd->get()).error(), c.error) << c.announced;
  }
}

}  // namespace
}  // namespace harrowmint::pack
