// Signals are answered at once: a pack ends long before its compression
// would, and leaves nothing; a pack copying
// a large icon stops between two pieces; a verify ends by the signal without
// its temporary folder, stops removing a huge one half a second after the
// signal, and the next verify removes what is left, or what a verify killed
// outright left; and a verify killed outright takes its unpacking child with
// it; an extract ends likewise without its working folder, in the folder
// it extracts into.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/first_start.h"
#include "support/pack_tool_fixture.h"
#include "support/surroundings.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::makeApp;
using testing::PackTool;
using testing::readFile;
using testing::startProgram;
using testing::startTool;
using testing::TempDir;
using testing::writeFile;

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

std::string signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

// After a signal the removal of a working folder is bounded in time, so on a
// loaded machine the folder may be left to the next run; the tool's last
// line must say which, and the disk must hold what it says: nothing, or the
// one hidden working folder.
void expectWorkingFolderAsTold(const std::string& standardError, const std::string& interruptedBy,
                               const std::string& folderWas, const std::string& folderIsLeft, const fs::path& place) {
  const bool removed = standardError.find(interruptedBy + folderWas) != std::string::npos;
  const bool left = standardError.find(interruptedBy + folderIsLeft) != std::string::npos;
  ASSERT_NE(removed, left) << standardError;
  std::vector<std::string> names = namesIn(place);
  if (removed) {
    EXPECT_EQ(names, std::vector<std::string>{});
  } else {
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.front().starts_with(".")) << names.front();
  }
}

// The tool under strace -f, which logs each process's execve and call to
// log and makes every call return delay late (20 ms unless told): a slow
// disk, without luck.
std::vector<std::string> slowedDown(const std::string& call, const fs::path& log, std::vector<std::string> arguments,
                                    int delayMicroseconds = 20000) {
  std::vector<std::string> all = {testing::kStrace,
                                  "-f",
                                  "-qq",
                                  "-o",
                                  log.string(),
                                  "-e",
                                  "trace=execve," + call,
                                  "-e",
                                  "inject=" + call + ":delay_exit=" + std::to_string(delayMicroseconds),
                                  PACK_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

// Under the leak check, ptrace is refused; what is tested here is the tool.
const std::vector<std::string> kUnderStrace = {"ASAN_OPTIONS=detect_leaks=0"};

std::vector<std::string> logLines(const fs::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tool's own process id: the one that ran execve first.
pid_t toolIn(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.find(" execve(") != std::string::npos) return static_cast<pid_t>(std::stol(line));
  }
  return -1;
}

// What a line of strace -f says of process, without the process id (padded
// to a width); empty for another process's line.
std::string_view ofProcess(std::string_view line, pid_t process) {
  const std::string id = std::to_string(process);
  if (!line.starts_with(id) || line.size() == id.size() || line[id.size()] != ' ') return {};
  line.remove_prefix(id.size());
  return line.substr(line.find_first_not_of(' '));
}

// The calls of process (lines holding what) logged after its signal.
size_t callsAfterTheSignal(const std::vector<std::string>& lines, pid_t process, const std::string& what) {
  bool signalled = false;
  size_t calls = 0;
  for (const std::string& whole : lines) {
    std::string_view line = ofProcess(whole, process);
    if (line.empty()) continue;
    if (line.find("--- SIG") != std::string::npos) signalled = true;
    if (signalled && line.find(what) != std::string::npos) ++calls;
  }
  return calls;
}

size_t filesBelow(const fs::path& folder) {
  size_t count = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    ++count;
  }
  return count;
}

// Each read of the source returns late, so that reading a large file takes
// many seconds: a pack interrupted once it reads it ends by the signal and
// leaves nothing, with no more than the piece in flight, and perhaps the
// next, read after the signal.
// A tool that waited for its compressing thread and its workers would read
// the rest of the file first.
TEST_F(PackTool, SignalEndsAPackWithoutWaitingForItsWorkers) {
  if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed at " << testing::kStrace;
  makeApp(source);
  // 32 pieces of 1 MiB, the tar writer's reads, each 50 ms late: a tool
  // that waited would read for more than a second after the signal, while
  // the one piece in flight and the removal of the working folder take
  // well under a tenth of that.
  constexpr size_t kPieces = 32;
  writeFile(source / "Contents/Resources/noise.bin", testing::incompressibleBytes(kPieces << 20));
  const std::string piece = ", 1048576) = 1048576";
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir out, logs;
    const fs::path log = logs / "strace.log";
    pid_t strace = startProgram(
        slowedDown("read", log, {"pack", source.string(), (out / "Example.app").string(), "--threads", "4"}, 50000),
        logs.path(), sandbox, kUnderStrace);
    ASSERT_GT(strace, 0);
    ASSERT_TRUE(waitWhileRunning(strace,
                                 [&] {
                                   return std::ranges::any_of(logLines(log), [&](const std::string& line) {
                                     return line.find(piece) != std::string::npos;
                                   });
                                 }))
        << "the pack ended before it read a piece: " << readFile(logs / "tool-stderr");
    pid_t pack = toolIn(logLines(log));
    ASSERT_GT(pack, 0);
    ASSERT_EQ(::kill(pack, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(strace, &status, 0), strace);
    ASSERT_TRUE(WIFSIGNALED(status)) << readFile(logs / "tool-stderr");
    EXPECT_EQ(WTERMSIG(status), signal);
    // The pieces of every thread of the tool: the one that reads is not the
    // one the signal reaches.
    size_t before = 0, after = 0;
    bool signalled = false;
    for (const std::string& line : logLines(log)) {
      if (line.find("--- " + signalName(signal)) != std::string::npos) signalled = true;
      if (line.find(piece) != std::string::npos) ++(signalled ? after : before);
    }
    EXPECT_TRUE(signalled) << "no signal in the log";
    EXPECT_GE(before, 1u);
    EXPECT_LE(after, 2u) << "pieces read after the signal";
    EXPECT_LT(before + after, kPieces);
    expectWorkingFolderAsTold(readFile(logs / "tool-stderr"), std::string("interrupted by ") + signalName(signal),
                              "; the working folder was removed and nothing was written",
                              "; the working folder is left for the next pack to remove and nothing was written",
                              out.path());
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
    expectWorkingFolderAsTold(readFile(logs / "tool-stderr"),
                              std::string("verify interrupted by ") + signalName(signal),
                              "; its temporary folder was removed",
                              "; its temporary folder is left for the next verify to remove", temporary.path());
    for (const std::string& name : namesIn(temporary.path())) fs::remove_all(temporary / name);
  }

  // Folders of runs killed outright: removed by the next verify, whatever
  // process id their name carries (1 never ends), unless a run holds them.
  for (std::string name :
       {".harrowmint-pack.verify-999999999-0", ".harrowmint-pack.list-999999999-3", ".harrowmint-pack.verify-1-0"}) {
    writeFile(temporary / name / "self-extraction/Example.tar", "left");
  }
  const std::string live = ".harrowmint-pack.verify-1-1";
  testing::FolderHeldByAnotherRun held(temporary / live);
  ASSERT_TRUE(held.holding());
  pid_t next = startTool({"verify", (work / "dist/Example.app").string(), "-q"}, logs.path(), sandbox, environment);
  int status = 0;
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(logs / "tool-stderr");
  EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{live});
}

// Each read of the icon's copy returns late: a copy of 512 pieces that
// would go on for ten seconds stops at the piece after the signal.
TEST_F(PackTool, SignalStopsAPackThatCopiesALargeIcon) {
  if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed at " << testing::kStrace;
  makeApp(source);
  std::string text = testing::plist("com.example.app", "Example", "Example");
  text.insert(text.find("</dict>"), "\t<key>CFBundleIconFile</key>\n\t<string>Icon</string>\n");
  writeFile(source / "Contents/Info.plist", text);
  writeFile(source / "Contents/Resources/Icon.icns", std::string(32 << 20, 'i'));
  TempDir out, logs;
  const fs::path log = logs / "strace.log";
  pid_t strace = startProgram(slowedDown("read", log, {"pack", source.string(), (out / "Example.app").string()}),
                              logs.path(), sandbox, kUnderStrace);
  ASSERT_GT(strace, 0);
  auto copying = [&] {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(out.path(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().filename() == "Icon.icns" && fs::file_size(it->path(), error) > 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitWhileRunning(strace, copying)) << readFile(logs / "tool-stderr");
  pid_t pack = toolIn(logLines(log));
  ASSERT_GT(pack, 0);
  ASSERT_EQ(::kill(pack, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(strace, &status, 0), strace);
  ASSERT_TRUE(WIFSIGNALED(status)) << readFile(logs / "tool-stderr");
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // The piece in flight when the signal came may end; no other is read.
  // The copy was seen under way, so pieces of that size were read before
  // it: a count of none would say only that the pieces changed size.
  const std::vector<std::string> lines = logLines(log);
  const std::string piece = ", 65536) = 65536";
  ASSERT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
    return line.find(piece) != std::string::npos;
  })) << "no read of a 64 KiB piece in the log";
  EXPECT_LE(callsAfterTheSignal(lines, pack, piece), 1u);
  expectWorkingFolderAsTold(readFile(logs / "tool-stderr"), "interrupted by SIGTERM",
                            "; the working folder was removed",
                            "; the working folder is left for the next pack to remove", out.path());
}

// Each unlink of the removal returns late: a tree of 2000 files that would
// take forty seconds to remove is left, half a second after the signal, to
// the next verify, which removes it.
TEST_F(PackTool, SignalBoundsTheRemovalOfAVerifysTreeAndTheNextVerifyRemovesTheRest) {
  if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed at " << testing::kStrace;
  makeApp(source);
  for (int i = 0; i < 2000; ++i) writeFile(source / "Contents/Resources/many" / std::to_string(i), "x");
  fs::create_directory(work / "dist");
  ASSERT_EQ(pack(source, work / "dist", {"--level", "1"}).exitStatus, 0);
  TempDir temporary, logs;
  std::vector<std::string> environment = kUnderStrace;
  environment.push_back("TMPDIR=" + temporary.path().string());
  const fs::path log = logs / "strace.log";
  pid_t strace = startProgram(slowedDown("unlinkat", log, {"verify", (work / "dist/Example.app").string()}),
                              logs.path(), sandbox, environment);
  ASSERT_GT(strace, 0);
  pid_t verify = -1;
  // Removing: the verify itself, not its unpacking child, unlinks.
  auto removing = [&] {
    std::vector<std::string> lines = logLines(log);
    verify = toolIn(lines);
    return verify > 0 && std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
             return ofProcess(line, verify).starts_with("unlinkat(");
           });
  };
  ASSERT_TRUE(waitWhileRunning(strace, removing)) << readFile(logs / "tool-stderr");
  ASSERT_EQ(::kill(verify, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(strace, &status, 0), strace);
  ASSERT_TRUE(WIFSIGNALED(status)) << readFile(logs / "tool-stderr");
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_NE(readFile(logs / "tool-stderr")
                .find("verify interrupted by SIGINT; its temporary folder is left for the next verify to remove"),
            std::string::npos)
      << readFile(logs / "tool-stderr");
  std::vector<std::string> left = namesIn(temporary.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_GT(filesBelow(temporary / left.front()), 1000u);

  pid_t next = startTool({"verify", (work / "dist/Example.app").string(), "-q"}, logs.path(), sandbox,
                         {"TMPDIR=" + temporary.path().string()});
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(logs / "tool-stderr");
  EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{});
}

// Whether process has ended or is bound to: gone, a zombie, or with SIGKILL
// pending.
bool endedOrEnding(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  if (!status) return true;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:") && (line.find('Z') != std::string::npos || line.find('X') != std::string::npos)) {
      return true;
    }
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if (std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16) & (1ull << (SIGKILL - 1)))
        return true;
    }
  }
  return false;
}

// The unpacking child is stopped, so that it cannot finish on its own, and
// the verify is killed outright: the child must be ended with it, which the
// kernel does as the verify ends, before a wait for the verify returns.
// The child is handed to this test when its verify ends, so that no init
// that ends orphans' groups decides; under strace every tracee dies with
// strace, so none is used here.
TEST_F(PackTool, VerifyKilledOutrightTakesItsUnpackingWithIt) {
  if (!testing::adoptOrphans()) GTEST_SKIP() << "this system cannot hand orphans to the test";
  makeApp(source);
  for (int i = 0; i < 20000; ++i) writeFile(source / "Contents/Resources/many" / std::to_string(i), "x");
  fs::create_directory(work / "dist");
  ASSERT_EQ(pack(source, work / "dist", {"--level", "1"}).exitStatus, 0);
  TempDir temporary, logs;
  const std::vector<std::string> environment = {"TMPDIR=" + temporary.path().string()};
  int status = 0;
  bool caught = false;
  // The child is caught in the act as a rule; a machine too busy to catch
  // it gets a few more tries.
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    fs::remove_all(temporary.path());
    fs::create_directory(temporary.path());
    pid_t verify = startTool({"verify", (work / "dist/Example.app").string()}, logs.path(), sandbox, environment);
    ASSERT_GT(verify, 0);
    pid_t child = -1;
    auto unpacking = [&] {
      std::ifstream children("/proc/" + std::to_string(verify) + "/task/" + std::to_string(verify) + "/children");
      return (children >> child) && child > 0 && filesBelow(temporary.path()) > 20;
    };
    bool running = true;
    for (int look = 0; look < 20000 && !unpacking(); ++look) {
      if ((running = ::waitpid(verify, &status, WNOHANG) != verify)) ::usleep(500);
      if (!running) break;
    }
    caught = running && child > 0 && ::kill(child, SIGSTOP) == 0;
    if (caught) {
      // Stopped for certain before the verify goes.
      for (int look = 0; look < 2000; ++look) {
        std::ifstream state("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close == std::string::npos || text.substr(close + 2, 1) != "R") break;
        ::usleep(500);
      }
    }
    if (running) {
      ASSERT_EQ(::kill(verify, SIGKILL), 0);
      ASSERT_EQ(::waitpid(verify, &status, 0), verify);
    }
    if (!caught) continue;
    bool ended = endedOrEnding(child);
    if (!ended) ::kill(child, SIGKILL);
    EXPECT_TRUE(ended) << "the unpacking child " << child << " runs on without its verify";
    ::waitpid(child, &status, 0);
  }
  if (!caught) GTEST_SKIP() << "the unpacking ended each time before it could be stopped";

  pid_t next = startTool({"verify", (work / "dist/Example.app").string(), "-q"}, logs.path(), sandbox,
                         {"TMPDIR=" + temporary.path().string()});
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(logs / "tool-stderr");
  EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{});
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
    expectWorkingFolderAsTold(readFile(logs / "tool-stderr"), "extract interrupted by " + signalName(signal),
                              "; its working folder was removed and nothing was written",
                              "; its working folder is left for the next extract to remove and nothing was written",
                              into.path());
    for (const std::string& name : namesIn(into.path())) fs::remove_all(into / name);
  }

  // Working folders of extracts killed outright: removed by the next one,
  // whatever process id their name carries, unless a run holds them.
  for (std::string name : {".harrowmint-pack.extract-999999999-0", ".harrowmint-pack.extract-1-0"}) {
    writeFile(into / name / "self-extraction/Example.tar", "left");
  }
  const std::string live = ".harrowmint-pack.extract-1-1";
  testing::FolderHeldByAnotherRun held(into / live);
  ASSERT_TRUE(held.holding());
  pid_t next = startTool(arguments, logs.path(), sandbox);
  int status = 0;
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(logs / "tool-stderr");
  std::vector<std::string> left = namesIn(into.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{live, "Example.app"}));
}

// A signal sent to verify's unpacking child alone ends the child, not the
// verify, which must then fail: a child that ends without its report is no
// first start that would succeed.
TEST_F(PackTool, VerifyFailsWhenItsUnpackingIsEndedAlone) {
  makeApp(source);
  for (int i = 0; i < 20000; ++i) writeFile(source / "Contents/Resources/many" / std::to_string(i), "x");
  fs::create_directory(work / "dist");
  ASSERT_EQ(pack(source, work / "dist", {"--level", "1"}).exitStatus, 0);
  TempDir temporary, logs;
  bool caught = false;
  // The child is caught in the act as a rule; a machine too busy to catch
  // it gets a few more tries.
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    pid_t verify = startTool({"verify", (work / "dist/Example.app").string()}, logs.path(), sandbox,
                             {"TMPDIR=" + temporary.path().string()});
    ASSERT_GT(verify, 0);
    pid_t child = -1;
    auto unpacking = [&] {
      std::ifstream children("/proc/" + std::to_string(verify) + "/task/" + std::to_string(verify) + "/children");
      return (children >> child) && child > 0 && filesBelow(temporary.path()) > 20;
    };
    int status = 0;
    bool running = true;
    for (int look = 0; look < 20000 && !unpacking(); ++look) {
      if ((running = ::waitpid(verify, &status, WNOHANG) != verify)) ::usleep(500);
      if (!running) break;
    }
    caught = running && child > 0 && ::kill(child, SIGTERM) == 0;
    if (running) {
      ASSERT_EQ(::waitpid(verify, &status, 0), verify);
    }
    if (!caught) continue;
    const std::string standardError = readFile(logs / "tool-stderr");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << standardError;
    EXPECT_NE(standardError.find("harrowmint-pack: error: the unpacking ended without a result\n"), std::string::npos)
        << standardError;
    EXPECT_EQ(readFile(logs / "tool-stdout").find("verify: "), std::string::npos);
    EXPECT_TRUE(filesBelow(temporary.path()) == 0) << "the temporary folder is left";
  }
  if (!caught) GTEST_SKIP() << "the unpacking ended each time before it could be signalled";
}

}  // namespace
}  // namespace harrowmint
