/*
 * Checks whether the paths of the launcher's workspace stay within its limits, judged before the
 * app ever starts. judgeWorkspacePaths gets the identifier, the name and the file names in the
 * workspace, and returns a refusal, a warning or nothing. As the length of the user's home is not
 * known when packing, the cases are built around two assumed homes, a short one that must work and
 * a longer one that ought to. identifierFor makes identifiers that hit these limits to the byte.
 */
#include "pack/bundle/workspace_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/base/file_calls.h"
#include "support/error_name_printing.h"

namespace harrowmint::pack {
namespace {

// Below the home: "/Library/Application Support/" (29 bytes), the
// identifier, "/", the name, "/self-extraction/" (17 bytes) and the longest
// name in the workspace.
constexpr size_t kFixedBytes = 29 + 1 + 17;

// Gives the identifier that brings the path below the home to exactly belowHome bytes. For 984
// bytes, the name Example and a longest name of 11 bytes it is 984 - 47 - 7 - 11 = 919 bytes long.
// belowHome must be no less than what is taken off, or the unsigned subtraction wraps round to a
// huge length.
std::string identifierFor(size_t belowHome, const std::string& name, size_t longestInWorkspace) {
  size_t length = belowHome - kFixedBytes - name.size() - longestInWorkspace;
  // Folders of at most 200 bytes, so that only the whole path is long.
  std::string identifier;
  while (identifier.size() < length) identifier += identifier.size() % 201 == 200 ? '/' : 'i';
  // Slashes stand at index 200, 401 and so on, so a length that is a multiple of 201 would end in
  // one.
  return identifier;
}

TEST(JudgeWorkspacePaths, RefusesWhatTheLauncherWouldStopOnAndWarnsNearIt) {
  const size_t atLimit = kMaxPathBytes;  // 1023
  struct Case {
    const char* what;
    std::string identifier;
    std::string name;
    bool refused;
    bool warned;
    std::string says;
  };
  // The rows sit on both sides of each limit: 255 and 256 bytes for one folder name, 1023 and 1024
  // for the whole path under a home of 39 bytes (7 for /Users/ and 32 more). A path that fits
  // there but not under a home of 128 bytes is only warned about.
  const Case cases[] = {
      {"an ordinary identity", "com.example.app", "Example", false, false, ""},
      {"empty identifier and name", "", "", false, false, ""},
      {"a folder name of 255 bytes", std::string(255, 'i'), "Example", false, false, ""},
      {"a folder name of 256 bytes", std::string(256, 'i'), "Example", true, false,
       "CFBundleIdentifier \"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii... (256 bytes)\" makes a folder name of 256 bytes"},
      {"the issue's identifier", "com.example." + std::string(300, 'z'), "Example", true, false,
       "a first start would stop with NameTooLong"},
      {"a name of 256 bytes after a slash", "com.example.app", "Ex/" + std::string(256, 'n'), true, false,
       "CFBundleName"},
      {"1023 bytes under /Users/ and 32", identifierFor(atLimit - kRequiredHomeBytes, "Example", 11), "Example", false,
       true, "only under a home of at most 39 bytes"},
      {"1024 bytes under /Users/ and 32", identifierFor(atLimit - kRequiredHomeBytes + 1, "Example", 11), "Example",
       true, false, "under a home of /Users/ and 32 bytes it is 1024 bytes, over the launcher's limit of 1023"},
      {"1023 bytes under a home of 128", identifierFor(atLimit - kRoomyHomeBytes, "Example", 11), "Example", false,
       false, ""},
      {"1023 bytes under a home of 127", identifierFor(atLimit - kRoomyHomeBytes + 1, "Example", 11), "Example", false,
       true, "at most 127 bytes; a longer home ends a first start with NameTooLong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Allocator allocator;
    // Example.tar and Example.app are 11 bytes, backup.app 10.
    std::optional<Problem> fit =
        judgeWorkspacePaths(allocator, c.identifier, c.name, {"Example.tar", "Example.app", "backup.app"});
    std::string said = fit ? fit->message() : "";
    // No problem at all counts as false here and below, so a row with both flags false asks for
    // neither.
    EXPECT_EQ(fit && fit->severity == Severity::Refusal, c.refused) << said;
    EXPECT_EQ(fit && fit->severity == Severity::Warning, c.warned) << said;
    if (fit) {
      EXPECT_EQ(fit->name, ErrorName::NameTooLong);
    }
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

TEST(JudgeWorkspacePaths, TheLongestNameInTheWorkspaceCounts) {
  Allocator allocator;
  const std::string identifier = identifierFor(kMaxPathBytes - kRequiredHomeBytes, "N", 11);
  auto fitting = judgeWorkspacePaths(allocator, identifier, "N", {"Example.tar", "backup.app"});
  // A warning may come here, since the path just fits under the short home.
  EXPECT_FALSE(fitting && fitting->severity == Severity::Refusal);
  // Example2.tar has 12 bytes, one more than the identifier was measured for, so the path grows to
  // 1024.
  auto longer = judgeWorkspacePaths(allocator, identifier, "N", {"Example2.tar", "backup.app"});
  ASSERT_TRUE(longer && longer->severity == Severity::Refusal);
  EXPECT_NE(longer->message().find("self-extraction/Example2.tar"), std::string::npos) << longer->message();
  // The whole path is short this time; the file name alone is over the 255 bytes one name may
  // have.
  auto tooLongAName = judgeWorkspacePaths(allocator, "com.example.app", "N", {std::string(256, 't')});
  ASSERT_TRUE(tooLongAName && tooLongAName->severity == Severity::Refusal);
  EXPECT_NE(tooLongAName->message().find("a name of 256 bytes"), std::string::npos) << tooLongAName->message();
}

}  // namespace
}  // namespace harrowmint::pack
