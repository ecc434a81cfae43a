#include "pack/readback/payload_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/report/name_encoding.h"
#include "support/collected_report.h"
#include "support/json_value.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::CollectedReport;

ListedEntry file(std::string name, uint64_t size, uint32_t mode = 0644) {
  return {TarEntryKind::RegularFile, mode, size, std::move(name), {}};
}
ListedEntry folder(std::string name) { return {TarEntryKind::Directory, 0, 0, std::move(name), {}}; }
ListedEntry link(std::string name, std::string target) {
  uint64_t size = target.size();
  return {TarEntryKind::SymbolicLink, 0, size, std::move(name), std::move(target)};
}

// One line per entry: its kind, a file's mode, the size in bytes or as a
// person reads it, and the name, escaped so that it can pass for no other
// name and start no other line.
TEST(PayloadListing, TextLines) {
  struct Case {
    ListedEntry entry;
    bool human;
    std::string line;
  };
  const Case cases[] = {
      {folder("A.app/"), false, "directory    -            0  A.app/\n"},
      {file("A.app/x", 1234567, 0750), false, "file      0750      1234567  A.app/x\n"},
      {file("A.app/x", 1234567, 0750), true, "file      0750      1.2 MiB  A.app/x\n"},
      {link("A.app/l", "MacOS/A"), false, "symlink      -            7  A.app/l -> MacOS/A\n"},
      {link("A.app/l", ""), false,
       "symlink      -            0  A.app/l -> (no target: the launcher skips this link)\n"},
      {file("A.app/new\nline", 1), false, "file      0644            1  A.app/new\\nline\n"},
      {file("A.app/back\\slash", 1), false, "file      0644            1  A.app/back\\\\slash\n"},
      {file("A.app/caf\xe9", 1), false, "file      0644            1  A.app/caf\\xe9\n"},
      {file("A.app/caf\xc3\xa9", 1), false, "file      0644            1  A.app/caf\xc3\xa9\n"},
      {link("A.app/l", "a -> b\r"), false, "symlink      -            7  A.app/l -> a -> b\\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatListedEntry(c.entry, c.human), c.line);
}

TEST(PayloadListing, Totals) {
  const std::vector<ListedEntry> one = {file("A.app", 3)};
  const std::vector<ListedEntry> three = {folder("A.app/"), file("A.app/x", 2000), link("A.app/l", "x")};
  EXPECT_EQ(formatTotals(one, 2048, 100, false),
            "total: 1 entry, 3 bytes of content, 2048 bytes of tar, payload 100 bytes, ratio 20.48\n");
  EXPECT_EQ(formatTotals(three, 4096, 3000, false),
            "total: 3 entries, 2001 bytes of content, 4096 bytes of tar, payload 3000 bytes, ratio 1.37\n");
  EXPECT_EQ(formatTotals(three, 4096, 3000, true),
            "total: 3 entries, 2.0 KiB of content, 4.0 KiB of tar, payload 2.9 KiB, ratio 1.37\n");
  EXPECT_EQ(formatTotals({}, 1024, 0, false),
            "total: 0 entries, 0 bytes of content, 1024 bytes of tar, payload 0 bytes, ratio -\n");
}

// One object; a name or target that is not UTF-8 is null, with its bytes
// beside it, so that it cannot be read as another name.
TEST(PayloadListing, JsonObject) {
  PayloadFrames frames;
  frames.frames = 2;
  frames.skippableFrames = 1;
  frames.windowBytes = 1 << 20;
  frames.checksums = true;
  frames.compressedBytes = 777;
  const std::string json = formatListingJson(
      {folder("A.app/"), file("A.app/caf\xe9", 5, 0755), link("A.app/l", "to\xff"), link("A.app/m", "a\"b")}, frames);
  EXPECT_EQ(json,
            "{\n  \"payload\": {\"compressed_size\": 777, \"frames\": 2, \"skippable_frames\": 1, \"window_size\": "
            "1048576, \"content_size\": null, \"checksums\": true},\n  \"entries\": [\n"
            "    {\"kind\": \"directory\", \"mode\": null, \"size\": 0, \"name\": \"A.app/\", \"target\": null},\n"
            "    {\"kind\": \"file\", \"mode\": \"0755\", \"size\": 5, \"name\": null, \"name_base64\": \"" +
                base64("A.app/caf\xe9") +
                "\", \"target\": null},\n"
                "    {\"kind\": \"symlink\", \"mode\": null, \"size\": 3, \"name\": \"A.app/l\", \"target\": null, "
                "\"target_base64\": \"" +
                base64("to\xff") +
                "\"},\n"
                "    {\"kind\": \"symlink\", \"mode\": null, \"size\": 3, \"name\": \"A.app/m\", \"target\": "
                "\"a\\\"b\"}\n  ]\n}\n");
  EXPECT_EQ(testing::parseJson(json)["entries"].items[3]["target"].text, "a\"b");
  frames.contentBytes = 4096;
  EXPECT_EQ(formatListingJson({}, frames),
            "{\n  \"payload\": {\"compressed_size\": 777, \"frames\": 2, \"skippable_frames\": 1, \"window_size\": "
            "1048576, \"content_size\": 4096, \"checksums\": true},\n  \"entries\": []\n}\n");
}

// The list verb's work on a payload file: the reader's entries, then the
// totals; the JSON object; a listing that stops where standard output
// failed; and what it cannot list. Its clean-up of abandoned temporary
// folders looks in a TMPDIR of the test's own.
class ListPayload : public ::testing::Test {
 protected:
  ToolOutcome list(const std::string& input, ListOptions options = {}) {
    std::string tmpdir = "TMPDIR=" + work.path().string();
    char* environment[] = {tmpdir.data(), nullptr};
    return listPayload(allocator, input, options, environment, report);
  }

  Allocator allocator;
  CollectedReport report;
  testing::TempDir work;
  const std::string tar = testing::TarBuilder()
                              .directory("A.app/")
                              .file("A.app/new\nline", "xy", 0600)
                              .symlink("A.app/l", "new\nline")
                              .end()
                              .bytes();
  const fs::path payload = work / "A.tar.zst";
};

TEST_F(ListPayload, EntriesThenTheTotals) {
  testing::writeFile(payload, testing::zstdCompress(tar));
  ASSERT_TRUE(list(payload.string()));
  EXPECT_EQ(
      report.outputText,
      "directory    -            0  A.app/\n"
      "file      0600            2  A.app/new\\nline\n"
      "symlink      -            8  A.app/l -> new\\nline\n" +
          formatTotals({folder(""), file("", 2), link("", "new\nline")}, tar.size(), fs::file_size(payload), false));
  report.outputText.clear();
  ASSERT_TRUE(list(payload.string(), {.totals = false}));
  EXPECT_EQ(report.outputText.find("total: "), std::string::npos) << report.outputText;

  report.outputText.clear();
  ASSERT_TRUE(list(payload.string(), {.json = true}));
  testing::JsonValue document = testing::parseJson(report.outputText);
  EXPECT_EQ(document["payload"]["compressed_size"].number, static_cast<double>(fs::file_size(payload)));
  EXPECT_EQ(document["payload"]["content_size"].number, static_cast<double>(tar.size()));
  ASSERT_EQ(document["entries"].items.size(), 3u);
  EXPECT_EQ(document["entries"].items[1]["name"].text, "A.app/new\nline");
}

TEST_F(ListPayload, AFailedOutputStopsTheListingAndIsTheReports) {
  testing::writeFile(payload, testing::zstdCompress(tar));
  report.failOutputWith = ErrorName::BrokenPipe;
  EXPECT_TRUE(list(payload.string()));
  EXPECT_EQ(report.outputFailure(), ErrorName::BrokenPipe);
  EXPECT_EQ(report.outputText, "");
}

TEST_F(ListPayload, WhatCannotBeListed) {
  struct Case {
    const char* what;
    std::string file;  // below work
    std::string bytes;
    std::string message;
    ErrorName name;
  };
  const Case cases[] = {
      {"no payload", "A.tar", "x", "A.tar: a payload's name ends in .zst", ErrorName::InvalidArgument},
      {"junk", "A.tar.zst", "junk", "A.tar.zst: the launcher cannot decompress it: MalformedFrame",
       ErrorName::MalformedFrame},
      {"a folder with no payload", "B.app/Contents/Resources/x", "x",
       "B.app/Contents/Resources: no payload (.zst); the launcher would stop with FileNotFound",
       ErrorName::FileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work / "B.app");
    testing::writeFile(work / c.file, c.bytes);
    std::string input = (work / fs::path(c.file).begin()->string()).string();
    ToolOutcome outcome = list(input);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().name, c.name);
    EXPECT_EQ(outcome.failure().message(), work.path().string() + "/" + c.message);
  }
}

}  // namespace
}  // namespace harrowmint::pack
