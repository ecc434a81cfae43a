// How the built tool reads the files it is given, seen in its system calls
// under strace: each file judged by the one it opens, and nothing read that
// need not be.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/first_start.h"
#include "support/pack_tool_fixture.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::makeApp;
using testing::PackTool;
using testing::readFile;
using testing::writeFile;

// The lines of the trace of the tool run with arguments, calls as trace
// names them; empty when strace cannot run here.
std::vector<std::string> tracedLines(const testing::BundleSandbox& sandbox, const fs::path& logs,
                                     const std::string& calls, std::vector<std::string> arguments) {
  const fs::path log = logs / "strace.log";
  std::vector<std::string> all = {testing::kStrace, "-f", "-o", log.string(), "-e", "trace=" + calls, PACK_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // No leak check under ptrace.
  pid_t traced = testing::startProgram(all, logs, sandbox, {"ASAN_OPTIONS=detect_leaks=0"});
  int status = 0;
  if (traced <= 0 || ::waitpid(traced, &status, 0) != traced || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the traced run failed: " << readFile(logs / "tool-stderr");
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream text(readFile(log));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The lines that name path, quoted as strace quotes it.
std::vector<std::string> linesNaming(const std::vector<std::string>& lines, const fs::path& path) {
  std::vector<std::string> naming;
  for (const std::string& line : lines) {
    if (line.find("\"" + path.string() + "\"") != std::string::npos) naming.push_back(line);
  }
  return naming;
}

// A stapled ticket is told by its presence: pack and verify never open it.
TEST_F(PackTool, TheStapledTicketIsSeenWithoutBeingRead) {
  if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed at " << testing::kStrace;
  makeApp(source);
  writeFile(source / "Contents/CodeResources", "a notarization ticket");
  testing::TempDir logs;
  auto lines = tracedLines(sandbox, logs.path(), "openat,open",
                           {"pack", source.string(), output.string(), "--launcher", LAUNCHER_PATH});
  ASSERT_FALSE(lines.empty());
  ASSERT_FALSE(linesNaming(lines, source / "Contents/Info.plist").empty()) << "the trace shows no open of the plist";
  EXPECT_EQ(linesNaming(lines, source / "Contents/CodeResources"), std::vector<std::string>{});
}

// The Info.plist's kind is taken from the file opened, by fstat: a look at
// it before (a stat that follows links) would judge one file and read
// another put there in between. A look that does not follow the last link
// is the check that it is no link.
TEST_F(PackTool, AnInfoPlistIsJudgedByTheFileOpened) {
  if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed at " << testing::kStrace;
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  testing::TempDir packLogs, verifyLogs;
  fs::create_directory(work / "again");
  auto packed =
      tracedLines(sandbox, packLogs.path(), "%%stat,openat",
                  {"pack", source.string(), (work / "again/Example.app").string(), "--launcher", LAUNCHER_PATH});
  auto verified = tracedLines(sandbox, verifyLogs.path(), "%%stat,openat", {"verify", output.string()});
  for (auto [lines, plist] :
       {std::pair{&packed, source / "Contents/Info.plist"}, std::pair{&verified, output / "Contents/Info.plist"}}) {
    SCOPED_TRACE(plist.string());
    std::vector<std::string> naming = linesNaming(*lines, plist);
    bool opened = false;
    for (const std::string& line : naming) {
      opened = opened || line.find("openat(") != std::string::npos;
      if (line.find("openat(") == std::string::npos) {
        EXPECT_NE(line.find("AT_SYMLINK_NOFOLLOW"), std::string::npos) << "a look that follows links: " << line;
      }
    }
    EXPECT_TRUE(opened) << ::testing::PrintToString(naming);
  }
}

}  // namespace
}  // namespace harrowmint
