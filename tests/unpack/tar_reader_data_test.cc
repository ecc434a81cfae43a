// The tar reader over entries with data: files, links, extended headers,
// data cut short, and data a caller leaves unread.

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
#include "unpack/tar_reader.h"

namespace harrowmint {
namespace {

using testing::ArchiveFile;
using testing::ending;
using testing::fileFields;
using testing::pattern;
using testing::readArchive;
using testing::ReadEntry;
using testing::ReadOutcome;
using testing::TarBuilder;
using testing::tarHeader;
using testing::TarHeaderFields;
using testing::tarOctal;
using testing::tarPadded;
using testing::TempDir;

TEST(TarReader, DirectoryWithNonZeroSizeHasNoDataArea) {
  TarHeaderFields directory;
  directory.name = "d";
  directory.typeFlag = '5';
  directory.size = tarOctal(1000, 11);
  ReadOutcome outcome = readArchive(TarBuilder().raw(tarHeader(directory)).file("d/f", "hello").end().bytes());
  ASSERT_EQ(outcome.ending, "end");
  ASSERT_EQ(outcome.entries.size(), 2u);
  EXPECT_EQ(outcome.entries[0].size, 1000u);
  EXPECT_EQ(outcome.entries[1].name, "d/f");
  EXPECT_EQ(outcome.entries[1].data, "hello");
}

TEST(TarReader, FileDataAndTruncation) {
  const std::string small = pattern(100);
  const std::string large = pattern(4096);
  const std::string smallArchive = tarHeader(fileFields("f", 100)) + tarPadded(small);
  const std::string largeArchive = tarHeader(fileFields("f", 4096)) + large;
  // Twelve octal digits, the most the field holds: 64 GiB less one byte.
  TarHeaderFields huge = fileFields("huge", 0);
  huge.size = "777777777777";
  const std::string hugeArchive = TarBuilder().directory("d/").raw(tarHeader(huge)).bytes();
  struct Case {
    const char* what;
    std::string bytes;
    std::string delivered;
    std::string ending;
  };
  const Case cases[] = {
      {"100-byte file with its block complete", smallArchive, small, "end"},
      // The copy demands the whole data area and a header block; 100 bytes
      // cannot satisfy it, so nothing is handed on.
      {"100-byte file cut after its data", smallArchive.substr(0, 612), "", "UnexpectedEndOfStream"},
      {"4096-byte file without end marker", largeArchive, large.substr(0, 3584), "UnexpectedEndOfStream"},
      {"4096-byte file and one block of zeros", largeArchive + std::string(512, '\0'), large, "end"},
      {"4096-byte file and the usual end marker", largeArchive + std::string(1024, '\0'), large, "end"},
      // The first read falls short of its demand before any byte is handed on.
      {"a file claiming 64 GiB with 100 bytes behind it", hugeArchive + pattern(100), "", "UnexpectedEndOfStream"},
      // The 3072 bytes in the window behind the header (the directory's
      // header came first), then one full 4096-byte read; the next brings
      // the last 832 bytes where it asks for 4096 and fails.
      {"a file claiming 64 GiB with 8000 bytes behind it", hugeArchive + pattern(8000), pattern(8000).substr(0, 7168),
       "UnexpectedEndOfStream"},
  };
  for (const Case& c : cases) {
    ReadOutcome outcome = readArchive(c.bytes);
    ASSERT_FALSE(outcome.entries.empty()) << c.what;
    EXPECT_TRUE(outcome.entries.back().data == c.delivered) << c.what << ": " << outcome.entries.back().data.size();
    EXPECT_EQ(outcome.ending, c.ending) << c.what;
  }
}

TEST(TarReader, CopyDataHandsWindowPiecesAndStopsAtTheSinkError) {
  const std::string data = pattern(10000);
  ArchiveFile file(TarBuilder().file("f", data).file("g", "second").end().bytes());
  TarReader reader(file.fd());
  ASSERT_TRUE(reader.nextEntry().ok());
  std::string joined;
  std::vector<size_t> pieces;
  ASSERT_TRUE(reader
                  .copyData([&](std::string_view piece) -> Status {
                    pieces.push_back(piece.size());
                    joined.append(piece);
                    return {};
                  })
                  .ok());
  EXPECT_EQ(joined, data);
  for (size_t size : pieces) EXPECT_TRUE(size > 0 && size <= kTarWindowBytes) << size;
  EXPECT_GE(pieces.size(), 3u);

  auto second = reader.nextEntry();
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((*second)->fullName(), "g");
  int calls = 0;
  Status copied = reader.copyData([&](std::string_view) -> Status {
    ++calls;
    return Failure{ErrorName::NoSpaceLeft};
  });
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), ErrorName::NoSpaceLeft);
  EXPECT_EQ(calls, 1);
}

TEST(TarReader, ExtendedHeadersArePassedOverOrTooBig) {
  auto extended = [](char type, size_t size) {
    TarHeaderFields fields;
    fields.name = "PaxHeaders/f";
    fields.typeFlag = type;
    fields.size = tarOctal(size, 11);
    return tarHeader(fields) + tarPadded(std::string(size, 'r'));
  };
  // A file that ends at window offset 3584, so that the next header needs a
  // move to the front and a read.
  const std::string filler = TarBuilder().file("filler", pattern(3072)).bytes();
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    std::string ending;
  };
  const Case cases[] = {
      {"pax header of 512 bytes", TarBuilder().raw(extended('x', 512)).file("f", "x").end().bytes(), {"f"}, "end"},
      {"global header of 300 bytes", TarBuilder().raw(extended('g', 300)).file("f", "x").end().bytes(), {"f"}, "end"},
      {"pax header of 512 bytes after a window refill",
       TarBuilder().raw(filler).raw(extended('x', 512)).file("f", "x").end().bytes(),
       {"filler", "f"},
       "end"},
      {"two headers in a row",
       TarBuilder().raw(extended('g', 10)).raw(extended('x', 20)).file("f", "").end().bytes(),
       {"f"},
       "end"},
      // The data lies in the window already, whatever its size.
      {"pax header of 1500 bytes in a small archive",
       TarBuilder().raw(extended('x', 1500)).file("f", "x").end().bytes(),
       {"f"},
       "end"},
      {"pax header reaching beyond the window",
       TarBuilder().raw(extended('x', 4000)).file("f", "x").end().bytes(),
       {},
       "TarHeadersTooBig"},
  };
  for (const Case& c : cases) {
    ReadOutcome outcome = readArchive(c.bytes);
    std::vector<std::string> names;
    for (const ReadEntry& entry : outcome.entries) names.push_back(entry.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(outcome.ending, c.ending) << c.what;
  }
}

// An extended header is passed over only when its data lies wholly in the
// 4096-byte window already. The first fetch fills the window; a header at
// the n-th block of it leaves 4096 - 512 (n + 1) bytes behind itself, and
// past the seventh block the window moves to the front and is filled again.
TEST(TarReader, AnExtendedHeaderIsPassedOverOnlyWhenItsDataIsInTheWindow) {
  struct Case {
    char type;
    size_t headersBefore;
    size_t bytesBehind;  // of the window, behind the extended header
  };
  const Case cases[] = {
      {'x', 0, 3584}, {'g', 0, 3584}, {'x', 1, 3072}, {'x', 5, 1024}, {'x', 6, 512}, {'x', 7, 3584},
  };
  for (const Case& c : cases) {
    for (size_t size : {size_t{1}, c.bytesBehind - 511, c.bytesBehind, c.bytesBehind + 1}) {
      SCOPED_TRACE(std::string("type ") + c.type + " after " + std::to_string(c.headersBefore) + " headers, " +
                   std::to_string(size) + " bytes");
      TarBuilder tar;
      std::vector<std::string> names;
      for (size_t i = 0; i < c.headersBefore; ++i) {
        names.push_back(std::string("d").append(std::to_string(i)).append("/"));
        tar.directory(names.back());
      }
      TarHeaderFields extended;
      extended.name = "PaxHeaders/after";
      extended.typeFlag = c.type;
      extended.size = tarOctal(size, 11);
      tar.raw(tarHeader(extended)).raw(tarPadded(std::string(size, 'r'))).file("after", "after").end();
      const bool passed = size <= c.bytesBehind;
      if (passed) names.push_back("after");

      ReadOutcome outcome = readArchive(tar.bytes());
      std::vector<std::string> got;
      for (const ReadEntry& entry : outcome.entries) got.push_back(entry.name);
      EXPECT_EQ(got, names);
      EXPECT_EQ(outcome.ending, passed ? "end" : "TarHeadersTooBig");
    }
  }
}

TEST(TarReader, LinkTargets) {
  const std::string longData = pattern(1500);
  const std::string longName = std::string(150, 'p') + "/" + std::string(100, 'n');
  // A file that ends at window offset 3072, so that the link's header is the
  // window's second-to-last block and its target lies beyond the window.
  const std::string filler = TarBuilder().file("filler", pattern(2560)).bytes();
  const std::string farTarget = pattern(700);

  struct Case {
    const char* what;
    std::string bytes;
    size_t linkIndex;
    std::string name;
    uint64_t size;
    std::string target;
    std::string nextName;  // the entry after the link
    std::string nextData;
    std::string ending;
  };
  const Case cases[] = {
      {"size 0: no target, the next header follows the link's",
       TarBuilder().symlink("l", "").file("f", "after").end().bytes(), 0, "l", 0, "", "f", "after", "end"},
      {"size 1500: the first 1024 bytes, the next header after 1536",
       TarBuilder().symlink("l", longData).file("f", "after").end().bytes(), 0, "l", 1500, longData.substr(0, 1024),
       "f", "after", "end"},
      {"target beyond the window, long name intact",
       TarBuilder().raw(filler).symlink(longName, farTarget).file("f", "after").end().bytes(), 1, longName, 700,
       farTarget, "f", "after", "end"},
      {"data area beyond the window is skipped before the next header",
       TarBuilder().symlink("l", pattern(8000)).file("f", "after").end().bytes(), 0, "l", 8000,
       pattern(8000).substr(0, 1024), "f", "after", "end"},
  };
  for (const Case& c : cases) {
    ReadOutcome outcome = readArchive(c.bytes);
    EXPECT_EQ(outcome.ending, c.ending) << c.what;
    ASSERT_EQ(outcome.entries.size(), c.linkIndex + 2) << c.what;
    const ReadEntry& link = outcome.entries[c.linkIndex];
    EXPECT_EQ(link.kind, TarEntryKind::SymbolicLink) << c.what;
    EXPECT_EQ(link.name, c.name) << c.what;
    EXPECT_EQ(link.size, c.size) << c.what;
    EXPECT_EQ(link.data, c.target) << c.what;
    EXPECT_EQ(outcome.entries[c.linkIndex + 1].name, c.nextName) << c.what;
    EXPECT_EQ(outcome.entries[c.linkIndex + 1].data, c.nextData) << c.what;
  }
}

TEST(TarReader, CutInsideBytesPassedOver) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string delivered;
  };
  const std::string fileData = pattern(3000);
  const Case cases[] = {
      // The window already holds the file's data when the file ends, so all of
      // it is handed on; the missing padding is noticed when it is skipped.
      {"file cut inside its padding", tarHeader(fileFields("f", 3000)) + fileData + std::string(10, '\0'), fileData},
      {"link cut after its first 1024 bytes", TarBuilder().symlink("l", pattern(8000)).bytes().substr(0, 512 + 3000),
       pattern(1024)},
      {"link cut inside its target", TarBuilder().symlink("l", pattern(1500)).bytes().substr(0, 512 + 300), ""},
  };
  for (const Case& c : cases) {
    ReadOutcome outcome = readArchive(c.bytes);
    ASSERT_EQ(outcome.entries.size(), 1u) << c.what;
    EXPECT_EQ(outcome.entries[0].data, c.delivered) << c.what;
    EXPECT_EQ(outcome.ending, "UnexpectedEndOfStream") << c.what;
  }
}

TEST(TarReader, ReadFailureKeepsItsName) {
  TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TarReader reader(fd);
  auto next = reader.nextEntry();
  ::close(fd);
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), ErrorName::IsDir);
}

// Drives the reader taking each entry's data as plan says, one letter per
// entry: 'c' takes all of it (a link's target through readLinkTarget), 'p'
// takes the first piece of a file and refuses the next with NoSpaceLeft (a
// link it takes as 'c' does), 's' takes none. Entries beyond the plan are
// taken. A refusal is counted, not an end.
struct PlannedRead {
  ReadOutcome outcome;
  int refusals = 0;
};

PlannedRead readWithPlan(const std::string& bytes, const std::string& plan) {
  ArchiveFile file(bytes);
  TarReader reader(file.fd());
  PlannedRead read;
  ReadOutcome& outcome = read.outcome;
  for (size_t index = 0; index < 10000; ++index) {
    auto next = reader.nextEntry();
    if (!next) {
      outcome.ending = ending(next.error());
      return read;
    }
    if (!next->has_value()) {
      outcome.ending = "end";
      return read;
    }
    const TarEntry& entry = **next;
    outcome.entries.push_back({entry.kind, std::string(entry.fullName()), entry.size, entry.mode, {}});
    std::string& data = outcome.entries.back().data;
    char action = index < plan.size() ? plan[index] : 'c';
    if (action == 's') continue;
    if (entry.kind == TarEntryKind::RegularFile) {
      int pieces = 0;
      Status copied = reader.copyData([&](std::string_view piece) -> Status {
        if (action == 'p' && ++pieces > 1) return Failure{ErrorName::NoSpaceLeft};
        data.append(piece);
        return {};
      });
      if (!copied && copied.error() == ErrorName::NoSpaceLeft) {
        ++read.refusals;
      } else if (!copied) {
        outcome.ending = ending(copied.error());
        return read;
      }
    } else if (entry.kind == TarEntryKind::SymbolicLink && entry.size > 0) {
      LinkTargetBuffer buffer;
      auto target = reader.readLinkTarget(buffer);
      if (!target) {
        outcome.ending = ending(target.error());
        return read;
      }
      data = std::string(*target);
    }
  }
  ADD_FAILURE() << "the reader never reached an end";
  return read;
}

TEST(TarReader, DataLeftUnreadIsPassedOverBeforeTheNextHeader) {
  const std::string big = pattern(10000);  // beyond the window
  const std::string part = pattern(9000);
  const std::string target = pattern(1500);
  const std::string tail = pattern(600);
  const std::string archive = TarBuilder()
                                  .file("a", "alpha")
                                  .file("big", big)
                                  .file("part", part)
                                  .symlink("l", target)
                                  .file("empty", "")
                                  .directory("d/")
                                  .file("tail", tail)
                                  .end()
                                  .bytes();
  struct Expected {
    TarEntryKind kind;
    std::string name;
    uint64_t size;
    std::string data;  // all of it, as "c" takes it
  };
  const Expected expected[] = {
      {TarEntryKind::RegularFile, "a", 5, "alpha"},    {TarEntryKind::RegularFile, "big", 10000, big},
      {TarEntryKind::RegularFile, "part", 9000, part}, {TarEntryKind::SymbolicLink, "l", 1500, target.substr(0, 1024)},
      {TarEntryKind::RegularFile, "empty", 0, ""},     {TarEntryKind::Directory, "d/", 0, ""},
      {TarEntryKind::RegularFile, "tail", 600, tail},
  };
  struct Case {
    std::string plan;
    int refusals;
  };
  const Case cases[] = {
      {"ccccccc", 0}, {"sssssss", 0}, {"scsscsc", 0}, {"cspsssc", 1}, {"sppscsc", 2}, {"ccpcccs", 1}, {"pspcsss", 1},
  };
  for (const Case& c : cases) {
    PlannedRead read = readWithPlan(archive, c.plan);
    EXPECT_EQ(read.outcome.ending, "end") << c.plan;
    EXPECT_EQ(read.refusals, c.refusals) << c.plan;
    ASSERT_EQ(read.outcome.entries.size(), std::size(expected)) << c.plan;
    for (size_t i = 0; i < std::size(expected); ++i) {
      const ReadEntry& got = read.outcome.entries[i];
      const Expected& want = expected[i];
      EXPECT_EQ(got.kind, want.kind) << c.plan << " entry " << i;
      EXPECT_EQ(got.name, want.name) << c.plan << " entry " << i;
      EXPECT_EQ(got.size, want.size) << c.plan << " entry " << i;
      if (c.plan[i] == 's') {
        EXPECT_EQ(got.data, "") << c.plan << " entry " << i;
      } else if (c.plan[i] == 'p' && want.size > kTarWindowBytes) {
        // One piece of the window, never all of the data.
        EXPECT_FALSE(got.data.empty()) << c.plan << " entry " << i;
        EXPECT_LT(got.data.size(), want.data.size()) << c.plan << " entry " << i;
        EXPECT_EQ(got.data, want.data.substr(0, got.data.size())) << c.plan << " entry " << i;
      } else {
        EXPECT_EQ(got.data, want.data) << c.plan << " entry " << i;
      }
    }
  }
}

TEST(TarReader, DataLeftUnreadAndCutShortEndsTheStream) {
  const std::string fileData = pattern(3000);
  const std::string twoFiles = TarBuilder().file("a", "x").file("b", pattern(10000)).bytes();
  struct Case {
    const char* what;
    std::string bytes;
    std::string plan;
    size_t entries;
  };
  const Case cases[] = {
      {"file cut inside its data, left", twoFiles.substr(0, 1024 + 512 + 3000), "cs", 2},
      {"file cut inside its data, one piece taken", twoFiles.substr(0, 1024 + 512 + 9000), "cp", 2},
      {"file cut inside its padding, left", tarHeader(fileFields("f", 3000)) + fileData + std::string(10, '\0'), "s",
       1},
      {"file without a header after its data, left", tarHeader(fileFields("f", 4096)) + pattern(4096), "s", 1},
      {"empty file without a header after it, left", tarHeader(fileFields("f", 0)), "s", 1},
      {"link cut inside its data, left", TarBuilder().symlink("l", pattern(8000)).bytes().substr(0, 512 + 3000), "s",
       1},
  };
  for (const Case& c : cases) {
    PlannedRead read = readWithPlan(c.bytes, c.plan);
    EXPECT_EQ(read.outcome.entries.size(), c.entries) << c.what;
    EXPECT_EQ(read.outcome.ending, "UnexpectedEndOfStream") << c.what;
    // Whoever takes all the data meets the same end, at the same entry.
    ReadOutcome copied = readArchive(c.bytes);
    EXPECT_EQ(copied.entries.size(), c.entries) << c.what;
    EXPECT_EQ(copied.ending, "UnexpectedEndOfStream") << c.what;
  }
}

}  // namespace
}  // namespace harrowmint
