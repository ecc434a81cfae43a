// harrowmint-pack list: the entries as the launcher's reader sees them, the
// totals, the JSON object and names that cannot pass for others.

#include <gtest/gtest.h>
#include <sys/stat.h>
// ZSTD_getFrameHeader: libzstd's reading of the payload, to hold the
// listing's metadata against.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pack/report/name_encoding.h"
#include "support/json_value.h"
#include "support/pack_tool_fixture.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::JsonValue;
using testing::LauncherRun;
using testing::makeApp;
using testing::PackTool;
using testing::plist;
using testing::readFile;
using testing::writeFile;
using testing::writeMode;

// The frame header of the payload as libzstd reads it.
ZSTD_frameHeader libzstdFrameHeader(const std::string& payload) {
  // EXPECT, since ASSERT cannot be used in a function that returns a value. ZSTD_getFrameHeader
  // gives 0 only for a header read whole: a positive result asks for more bytes, and an error code
  // is not 0 either. The braces zero the fields, so after a failure the caller does not compare
  // against stray memory.
  ZSTD_frameHeader header{};
  EXPECT_EQ(ZSTD_getFrameHeader(&header, payload.data(), payload.size()), 0u);
  return header;
}

// The expected text is worked out from the small tree made here: three folders, the program, the
// plist and one link make the six entries. The program's mode is 0750, unlike the plist's 0644, so
// a listing that printed one fixed mode would fail.
TEST_F(PackTool, ListShowsWhatTheReaderSeesAndTheTotals) {
  fs::create_directories(source / "Contents/MacOS");
  writeFile(source / "Contents/Info.plist", plist("com.example.app", "Example", "Example"));
  writeMode(source / "Contents/MacOS/Example", testing::kAppProgram, 0750);
  fs::create_symlink("MacOS/Example", source / "Contents/Run \"me\"");
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  uint64_t plistSize = fs::file_size(source / "Contents/Info.plist");
  std::string payload = readFile(output / "Contents/Resources/Example.tar.zst");
  uint64_t tarSize = libzstdFrameHeader(payload).frameContentSize;
  // The program's 32 bytes fill one block, so the plist has to take two, which is 513 to 1024
  // bytes. In all 3072 + 1536 + 1024 = 5632 bytes. A plist outside that range stops the test here,
  // before the 5.5 KiB expected below goes wrong.
  ASSERT_EQ(tarSize, 6 * 512 + 3 * 512 + 1024u);  // six headers, three data blocks, the end marker

  LauncherRun text = tool({"list", output.string()});
  EXPECT_EQ(text.exitStatus, 0) << text.standardError;
  char line[128];
  std::snprintf(line, sizeof line, "file      0644 %12llu  Example.app/Contents/Info.plist\n",
                static_cast<unsigned long long>(plistSize));
  char totals[160];
  // Content counts the link's target as well as the files: 13 is the length of "MacOS/Example".
  // Folders add 0.
  std::snprintf(totals, sizeof totals,
                "total: 6 entries, %llu bytes of content, %llu bytes of tar, payload %zu bytes, ratio %.2f\n",
                static_cast<unsigned long long>(plistSize + testing::kAppProgram.size() + 13),
                static_cast<unsigned long long>(tarSize), payload.size(),
                static_cast<double>(tarSize) / static_cast<double>(payload.size()));
  // Folders, then files by extension ("" before "plist"), then links.
  EXPECT_EQ(text.standardOutput,
            "directory    -            0  Example.app/\n"
            "directory    -            0  Example.app/Contents/\n"
            "directory    -            0  Example.app/Contents/MacOS/\n"
            "file      0750           32  Example.app/Contents/MacOS/Example\n" +
                std::string(line) + "symlink      -           13  Example.app/Contents/Run \"me\" -> MacOS/Example\n" +
                totals);
  EXPECT_EQ(text.standardError, "");

  // With -H the size keeps its column of 12 characters, unit included: "32 B" after eight spaces.
  LauncherRun human = tool({"list", "-H", output.string()});
  EXPECT_EQ(human.exitStatus, 0) << human.standardError;
  EXPECT_NE(human.standardOutput.find("file      0750         32 B  Example.app/Contents/MacOS/Example\n"),
            std::string::npos)
      << human.standardOutput;
  // The buffer can be written again because the plain listing has already been compared. The tar's
  // 5632 / 1024 gives 5.5 KiB, while content and payload are expected to be small enough to stay
  // in bytes.
  std::snprintf(totals, sizeof totals,
                "total: 6 entries, %llu B of content, 5.5 KiB of tar, payload %zu B, ratio %.2f\n",
                static_cast<unsigned long long>(plistSize + testing::kAppProgram.size() + 13), payload.size(),
                static_cast<double>(tarSize) / static_cast<double>(payload.size()));
  EXPECT_TRUE(human.standardOutput.ends_with(totals)) << human.standardOutput;

  LauncherRun quiet = tool({"list", "-q", output.string()});
  EXPECT_EQ(quiet.exitStatus, 0) << quiet.standardError;
  // The quiet listing must equal the plain one cut just before its last "total: ", so -q may drop
  // the totals and change nothing else.
  EXPECT_EQ(quiet.standardOutput, text.standardOutput.substr(0, text.standardOutput.rfind("total: ")));
}

// The payload's figures are held against libzstd's own reading of the same file, and the entries
// against the tree that makeApp makes.
TEST_F(PackTool, ListJsonIsOneObjectWithThePayloadsFrames) {
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  std::string payload = readFile(output / "Contents/Resources/Example.tar.zst");
  ZSTD_frameHeader header = libzstdFrameHeader(payload);

  LauncherRun run = tool({"list", "--json", output.string()});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  JsonValue document = testing::parseJson(run.standardOutput);
  // Whole key lists are compared, here and below, so a member added, dropped or renamed fails the
  // test.
  EXPECT_EQ(document.keys(), (std::vector<std::string>{"payload", "entries"}));
  const JsonValue& frames = document["payload"];
  EXPECT_EQ(frames.keys(), (std::vector<std::string>{"compressed_size", "frames", "skippable_frames", "window_size",
                                                     "content_size", "checksums"}));
  EXPECT_EQ(frames["compressed_size"].number, static_cast<double>(payload.size()));
  EXPECT_EQ(frames["frames"].number, 1);
  EXPECT_EQ(frames["skippable_frames"].number, 0);
  EXPECT_EQ(frames["window_size"].number, static_cast<double>(header.windowSize));
  EXPECT_EQ(frames["content_size"].number, static_cast<double>(header.frameContentSize));
  EXPECT_TRUE(frames["checksums"].boolean);

  const auto& entries = document["entries"].items;
  // ASSERT, because entries[0] is read below, also by named when it finds nothing.
  ASSERT_EQ(entries.size(), 12u);
  for (const JsonValue& entry : entries) {
    // Each kind of entry has the same five members: one that does not apply, such as a folder's
    // mode or a file's target, is null and not left out.
    EXPECT_EQ(entry.keys(), (std::vector<std::string>{"kind", "mode", "size", "name", "target"}));
  }
  EXPECT_EQ(entries[0]["kind"].text, "directory");
  EXPECT_EQ(entries[0]["name"].text, "Example.app/");
  EXPECT_TRUE(entries[0]["mode"].isNull());
  // A name that is missing is recorded as a failure and the first entry returned, so the caller
  // still holds a valid reference. The checks that follow then fail against "Example.app/" instead
  // of crashing.
  auto named = [&entries](const std::string& name) -> const JsonValue& {
    for (const JsonValue& entry : entries) {
      if (entry["name"].text == name) return entry;
    }
    ADD_FAILURE() << name << " is not listed";
    return entries[0];
  };
  const JsonValue& link = named("Example.app/Contents/Frameworks/Lib.framework/Lib");
  EXPECT_EQ(link["name"].text, "Example.app/Contents/Frameworks/Lib.framework/Lib");
  EXPECT_EQ(link["kind"].text, "symlink");
  EXPECT_EQ(link["target"].text, "Versions/Current/Lib");
  // The length of the target: "Versions/Current/Lib" is 8 + 1 + 7 + 1 + 3 = 20 bytes.
  EXPECT_EQ(link["size"].number, 20);
  const JsonValue& executable = named("Example.app/Contents/MacOS/Example");
  EXPECT_EQ(executable["name"].text, "Example.app/Contents/MacOS/Example");
  // The mode is a string of octal digits, as JSON has no octal numbers.
  EXPECT_EQ(executable["mode"].text, "0755");
  EXPECT_TRUE(executable["target"].isNull());
}

// Two names and a link target hold bytes that would break a line or are not UTF-8. The text
// listing must escape them, and the JSON must carry them so that the exact bytes can be had back.
TEST_F(PackTool, NamesCannotPassForOtherNamesOrLines) {
  struct Case {
    std::string name;                 // below Contents/Resources
    std::string listed;               // as the text listing shows it
    std::optional<std::string> json;  // the JSON name; none: given as name_base64
  };
  // The escapes and the base64 form, case by case, are the listing's unit
  // tables' (payload_listing_test.cc); here, names that need them go
  // through pack and list whole.
  const Case cases[] = {
      {"new\nline", "new\\nline", "new\nline"},
      {"caf\xe9", "caf\\xe9", std::nullopt},
  };
  makeApp(source);
  // The volume must take names that are not UTF-8. One byte of content gives the size 1 expected
  // in the text listing.
  for (const Case& c : cases) writeFile(source / "Contents/Resources" / c.name, "x");
  fs::create_symlink(std::string("to\xff"), source / "Contents/Resources/link");
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  const std::string prefix = "Example.app/Contents/Resources/";

  LauncherRun text = tool({"list", output.string()});
  ASSERT_EQ(text.exitStatus, 0) << text.standardError;
  std::vector<std::string> lines = testing::linesOf(text.standardOutput);
  // 12 + 1 + 2 + 1 + 1 = 17 lines. A newline printed as it is would split its entry and make 18.
  EXPECT_EQ(lines.size(), 12u + 1 + std::size(cases) + 1 + 1);  // the app, Resources/, the names, the link, totals
  for (const Case& c : cases) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "file      0644            1  " + prefix + c.listed), lines.end())
        << c.listed;
  }
  // A link's target is escaped like a name, but its size counts the raw bytes: "to" and 0xff are
  // 3, not the 6 characters shown.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "symlink      -            3  " + prefix + "link -> to\\xff"),
            lines.end());

  LauncherRun json = tool({"list", "--json", output.string()});
  ASSERT_EQ(json.exitStatus, 0) << json.standardError;
  // Checked on the raw output, before parsing: a bare 0xe9 or 0xff from the names above would fail
  // here.
  EXPECT_TRUE(pack::isWellFormedUtf8(json.standardOutput));
  std::map<std::string, JsonValue> byName;  // exact bytes, from name or name_base64
  JsonValue document = testing::parseJson(json.standardOutput);
  for (const JsonValue& entry : document["entries"].items) {
    // The "base64:" prefix keeps an encoded name from being taken for a plain name spelt with the
    // same letters.
    std::string key = entry["name"].isNull() ? "base64:" + entry["name_base64"].text : entry["name"].text;
    // emplace inserts nothing for a key already there, so two entries that read alike fail here.
    EXPECT_TRUE(byName.emplace(key, entry).second) << key;
  }
  for (const Case& c : cases) {
    // The base64 form covers the whole path from "Example.app/" on, not just the component that
    // needs it.
    std::string key = c.json ? prefix + *c.json : "base64:" + pack::base64(prefix + c.name);
    EXPECT_TRUE(byName.count(key)) << key;
  }
  // Must come before the lookup: operator[] on a missing key would insert an empty value and hand
  // that back.
  ASSERT_TRUE(byName.count(prefix + "link"));
  const JsonValue& link = byName[prefix + "link"];
  // Each field is encoded on its own: this link has a plain name, found under its plain key, and
  // only its target is given in base64.
  EXPECT_TRUE(link["target"].isNull());
  EXPECT_EQ(link["target_base64"].text, pack::base64("to\xff"));
}

}  // namespace
}  // namespace harrowmint
