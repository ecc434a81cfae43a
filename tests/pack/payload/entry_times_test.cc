/*
 * Builds small tar archives in memory, writes them to a temporary file and checks what
 * readEntryTimes returns: names and modification times in archive order, or the error it stops
 * with. Ordinary headers come from makeTarHeader; tarHeader supplies those with an odd type, size
 * or time. One test reads a complete archive, the other archives that break off or hold a FIFO.
 */
#include "pack/payload/entry_times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/payload/tar_writer.h"
#include "support/error_name_printing.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

using testing::TarBuilder;
using testing::tarHeader;
using testing::TarHeaderFields;
using testing::tarPadded;
using testing::TempDir;

std::string headerWith(TarEntryKind kind, const std::string& name, uint64_t size, uint64_t modified) {
  auto header = makeTarHeader(kind, name, 0644, size, modified);
  EXPECT_TRUE(header.ok()) << name;
  return std::string(header->data(), header->size());
}

// Entries as the launcher's reader walks them: data areas passed over (none
// for a folder, whatever its size says), extended headers skipped, names
// with their prefix, and a time field that is no octal number read as none.
TEST(EntryTimes, EachEntrysNameAndTimeInArchiveOrder) {
  // With "a.app/" in front this is 217 bytes, over the 100 of the name field, so the header splits
  // it: 126 bytes go to the prefix and 90 to the name, and the reader must put the slash back
  // between them.
  const std::string longName = std::string(120, 'd') + "/" + std::string(90, 'f');
  TarHeaderFields badTime;
  badTime.name = "a.app/odd";
  std::string badTimeHeader = tarHeader(badTime);
  // The length is given because the text holds NULs; it fills the 12 bytes of the time field
  // exactly, so nothing after it moves.
  badTimeHeader.replace(136, 12, std::string("12x4\0\0\0\0\0\0\0\0", 12));
  TarHeaderFields pax;
  pax.name = "PaxHeader";
  pax.typeFlag = 'x';
  pax.size = testing::tarOctal(30, 11);
  TarHeaderFields bigFolder;
  bigFolder.name = "a.app/big/";
  bigFolder.typeFlag = '5';
  // No data follows this header. A reader that believed the 4096 would pass over eight blocks and
  // lose the two entries behind it.
  bigFolder.size = testing::tarOctal(4096, 11);
  TarBuilder archive;
  archive.raw(headerWith(TarEntryKind::Directory, "a.app/", 0, 946684800))
      .raw(headerWith(TarEntryKind::RegularFile, "a.app/data", 700, 981173106) + tarPadded(std::string(700, 'x')))
      .raw(tarHeader(pax) + tarPadded(std::string(30, 'p')))
      .raw(headerWith(TarEntryKind::SymbolicLink, "a.app/link", 4, 1009843200) + tarPadded("data"))
      .raw(tarHeader(bigFolder))
      .raw(headerWith(TarEntryKind::RegularFile, "a.app/" + longName, 0, kTarMaxTime))
      .raw(badTimeHeader)
      .end();
  TempDir dir;
  std::string path = (dir / "a.tar").string();
  testing::writeFile(dir / "a.tar", archive.bytes());
  auto times = readEntryTimes(path);
  ASSERT_TRUE(times.ok()) << times.error();
  std::vector<std::pair<std::string, std::optional<uint64_t>>> got;
  for (const EntryTime& entry : *times) got.emplace_back(entry.name, entry.modified);
  // The pax header has no row. A time of 0 and an unreadable one are kept apart: the big folder
  // reads as 0, the odd file as nullopt.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> expected = {
      {"a.app/", 946684800}, {"a.app/data", 981173106},          {"a.app/link", 1009843200},
      {"a.app/big/", 0},     {"a.app/" + longName, kTarMaxTime}, {"a.app/odd", std::nullopt},
  };
  EXPECT_EQ(got, expected);
}

TEST(EntryTimes, ArchivesThatEndEarlyOrHoldOtherKinds) {
  TarHeaderFields fifo;
  fifo.name = "a.app/pipe";
  fifo.typeFlag = '6';
  struct Case {
    const char* what;
    std::string bytes;
    ErrorName error;
  };
  // A 700-byte file takes 1024 bytes once padded, and just 512 follow. The FIFO is followed by two
  // zero blocks, so its kind is the cause of the error and not a missing end.
  const Case cases[] = {
      {"cut inside a file", headerWith(TarEntryKind::RegularFile, "a.app/data", 700, 1) + std::string(512, 'x'),
       ErrorName::UnexpectedEndOfStream},
      {"no end marker", headerWith(TarEntryKind::Directory, "a.app/", 0, 1), ErrorName::UnexpectedEndOfStream},
      {"a FIFO", tarHeader(fifo) + std::string(1024, '\0'), ErrorName::TarUnsupportedFileType},
  };
  TempDir dir;
  for (const Case& c : cases) {
    testing::writeFile(dir / "a.tar", c.bytes);
    auto times = readEntryTimes((dir / "a.tar").string());
    ASSERT_FALSE(times.ok()) << c.what;
    EXPECT_EQ(times.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace harrowmint::pack
