// Signals are answered at once: a pack ends while a pack of the same input
// started beside it is still compressing, and leaves nothing; a verify ends
// by the signal without its temporary folder, and the next verify removes
// what a verify killed outright left; so does an extract, with its working
// folder in the folder it extracts into.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pack_tool_fixture.h"
#include "support/surroundings.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::makeApp;
using testing::PackTool;
using testing::readFile;
using testing::startTool;
using testing::TempDir;
using testing::writeFile;

// Whether a pack below folder is compressing: its payload has its first
// bytes, which libzstd's workers give once they are under way.
bool payloadHasBytes(const fs::path& folder) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename().string().ends_with(".tar.zst") && fs::file_size(it->path(), error) > 0) return true;
  }
  return false;
}

// Waits (bounded) until condition holds or the child has ended; true when
// the child is still running.
template <class Condition>
bool waitWhileRunning(pid_t child, Condition condition) {
  for (int attempt = 0; attempt < 12000 && !condition(); ++attempt) {
    int status;
    if (::waitpid(child, &status, WNOHANG) == child) return false;
    ::usleep(5000);
  }
  return true;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST_F(PackTool, SignalEndsAPackWhileAPackOfTheSameInputStillRuns) {
  makeApp(source);
  // Eleven pieces of 3 MiB, one per worker, all in a worker at once: at
  // level 19 each takes seconds, so a tool that waited for its workers would
  // end only when a whole pack of the same input does.
  writeFile(source / "Contents/Resources/noise.bin", testing::incompressibleBytes(32 << 20));
  const std::vector<std::string> settings = {"--threads", "11"};
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir interruptedFolder, referenceFolder, interruptedLogs, referenceLogs;
    std::vector<std::string> reference = {"pack", source.string(), (referenceFolder / "Example.app").string()};
    std::vector<std::string> interrupted = {"pack", source.string(), (interruptedFolder / "Example.app").string()};
    reference.insert(reference.end(), settings.begin(), settings.end());
    interrupted.insert(interrupted.end(), settings.begin(), settings.end());
    // The reference starts compressing first, so it is ahead all along.
    pid_t referencePack = startTool(reference, referenceLogs.path(), sandbox);
    ASSERT_GT(referencePack, 0);
    bool referenceCompressing =
        waitWhileRunning(referencePack, [&] { return payloadHasBytes(referenceFolder.path()); });
    pid_t interruptedPack = startTool(interrupted, interruptedLogs.path(), sandbox);
    ASSERT_GT(interruptedPack, 0);
    bool compressing = waitWhileRunning(interruptedPack, [&] { return payloadHasBytes(interruptedFolder.path()); });
    EXPECT_TRUE(referenceCompressing) << readFile(referenceLogs / "tool-stderr");
    ASSERT_TRUE(compressing) << "the pack ended before it was interrupted: "
                             << readFile(interruptedLogs / "tool-stderr");
    ASSERT_EQ(::kill(interruptedPack, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(interruptedPack, &status, 0), interruptedPack);
    int referenceStatus = 0;
    bool referenceRunning = ::waitpid(referencePack, &referenceStatus, WNOHANG) == 0;
    ::kill(referencePack, SIGKILL);
    ::waitpid(referencePack, &referenceStatus, 0);

    EXPECT_TRUE(referenceRunning) << "the interrupted pack ended only after a whole pack of the same input";
    ASSERT_TRUE(WIFSIGNALED(status)) << readFile(interruptedLogs / "tool-stderr");
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_NE(readFile(interruptedLogs / "tool-stderr")
                  .find(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                        "; the working folder was removed and nothing was written"),
              std::string::npos)
        << readFile(interruptedLogs / "tool-stderr");
    EXPECT_EQ(namesIn(interruptedFolder.path()), std::vector<std::string>{});
  }
}

TEST_F(PackTool, SignalEndsAVerifyWithoutItsTemporaryFolder) {
  makeApp(source);
  // Enough to keep the unpacking busy for a while after its folder appears.
  writeFile(source / "Contents/Resources/noise.bin", testing::incompressibleBytes(64 << 20));
  fs::create_directory(work / "dist");
  ASSERT_EQ(pack(source, work / "dist", {"--level", "1"}).exitStatus, 0);
  TempDir temporary, logs;
  const std::vector<std::string> environment = {"TMPDIR=" + temporary.path().string()};
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    pid_t verify = startTool({"verify", (work / "dist/Example.app").string()}, logs.path(), sandbox, environment);
    ASSERT_GT(verify, 0);
    bool unpacking = waitWhileRunning(verify, [&] { return !namesIn(temporary.path()).empty(); });
    ASSERT_TRUE(unpacking) << "the verify ended before it was interrupted: " << readFile(logs / "tool-stderr");
    // Stopped, the verify cannot finish between the look at its folder and
    // the signal; its unpacking may.
    ASSERT_EQ(::kill(verify, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(verify, &status, WUNTRACED), verify);
    ASSERT_TRUE(WIFSTOPPED(status)) << readFile(logs / "tool-stderr");
    ASSERT_EQ(::kill(verify, signal), 0);
    ASSERT_EQ(::kill(verify, SIGCONT), 0);
    ASSERT_EQ(::waitpid(verify, &status, 0), verify);
    ASSERT_TRUE(WIFSIGNALED(status)) << readFile(logs / "tool-stderr");
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{});
  }

  // Folders of runs killed outright: removed by the next verify, unless
  // their process still runs (process 1 never ends).
  for (std::string name :
       {".harrowmint-pack.verify-999999999-0", ".harrowmint-pack.list-999999999-3", ".harrowmint-pack.verify-1-0"}) {
    writeFile(temporary / name / "self-extraction/Example.tar", "left");
  }
  pid_t next = startTool({"verify", (work / "dist/Example.app").string(), "-q"}, logs.path(), sandbox, environment);
  int status = 0;
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(logs / "tool-stderr");
  EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{".harrowmint-pack.verify-1-0"});
}

TEST_F(PackTool, SignalEndsAnExtractWithoutItsWorkingFolder) {
  makeApp(source);
  writeFile(source / "Contents/Resources/noise.bin", testing::incompressibleBytes(64 << 20));
  fs::create_directory(work / "dist");
  ASSERT_EQ(pack(source, work / "dist", {"--level", "1"}).exitStatus, 0);
  TempDir into, logs;
  const std::vector<std::string> arguments = {"extract", (work / "dist/Example.app").string(), into.path().string()};
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    pid_t extract = startTool(arguments, logs.path(), sandbox);
    ASSERT_GT(extract, 0);
    bool unpacking = waitWhileRunning(extract, [&] { return !namesIn(into.path()).empty(); });
    ASSERT_TRUE(unpacking) << "the extract ended before it was interrupted: " << readFile(logs / "tool-stderr");
    ASSERT_EQ(::kill(extract, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(extract, &status, WUNTRACED), extract);
    ASSERT_TRUE(WIFSTOPPED(status)) << readFile(logs / "tool-stderr");
    ASSERT_EQ(::kill(extract, signal), 0);
    ASSERT_EQ(::kill(extract, SIGCONT), 0);
    ASSERT_EQ(::waitpid(extract, &status, 0), extract);
    ASSERT_TRUE(WIFSIGNALED(status)) << readFile(logs / "tool-stderr");
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(namesIn(into.path()), std::vector<std::string>{});
  }

  // Working folders of extracts killed outright: removed by the next one,
  // unless their process still runs (process 1 never ends).
  for (std::string name : {".harrowmint-pack.extract-999999999-0", ".harrowmint-pack.extract-1-0"}) {
    writeFile(into / name / "self-extraction/Example.tar", "left");
  }
  pid_t next = startTool(arguments, logs.path(), sandbox);
  int status = 0;
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(logs / "tool-stderr");
  std::vector<std::string> left = namesIn(into.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".harrowmint-pack.extract-1-0", "Example.app"}));
}

}  // namespace
}  // namespace harrowmint
