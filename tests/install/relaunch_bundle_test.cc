#include "install/relaunch_bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/base/directory_listing.h"
#include "launcher/base/error_name.h"
#include "launcher/base/file_calls.h"
#include "launcher/run_report_printer.h"
#include "support/bundle_sandbox.h"
#include "support/captured_stderr.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

// macOS's unistd.h does not declare it.
extern char** environ;

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::adoptOrphans;
using testing::CapturedStandardError;
using testing::closeDescriptorsFrom;
using testing::linesOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A stand-in for execve: answers each candidate from a table (ENOENT when
// the candidate is not listed; 0 means the program started) and records
// what it was handed.
struct FakeStart {
  std::map<std::string, int> outcomes;
  std::vector<std::string> tried;
  // These keep the bare pointers of the latest call, so a test can check that the very same
  // vectors were handed on. They stay null when no candidate was tried.
  char* const* arguments = nullptr;
  char* const* environment = nullptr;

  // A plain function pointer cannot capture anything, so the fake itself travels through context.
  static int start(void* context, const char* path, char* const* arguments, char* const* environment) {
    auto* self = static_cast<FakeStart*>(context);
    self->tried.push_back(path);
    self->arguments = arguments;
    self->environment = environment;
    auto found = self->outcomes.find(path);
    return found == self->outcomes.end() ? ENOENT : found->second;
  }
};

// Folds success and failure into one text, so that a table needs a single column for both.
std::string outcomeText(const Status& status) {
  return status.ok() ? "started" : std::string(errorNameText(status.error()));
}

TEST(OpenSearch, TriesTheCandidatesOfTheSearchListInOrder) {
  // With "/open" added, 1018 bytes become 1023, or 1024 with the terminating null. One byte more
  // is refused with NameTooLong.
  const std::string dir1018 = "/" + std::string(1017, 'a');
  const std::string dir1019 = "/" + std::string(1018, 'b');
  struct Case {
    const char* label;
    // nullopt and "" differ: an unset list falls back to the default directories, an empty one
    // gives no candidate at all.
    std::optional<std::string> searchList;
    std::map<std::string, int> outcomes;
    std::vector<std::string> tried;
    const char* outcome;
  };
  // Three rules decide the result. A start or a stopping error ends the search at once; otherwise
  // a denial met anywhere is reported; otherwise the last candidate's error is. With EPERM for
  // /a/open and ENOTDIR for /b/open the result is AccessDenied, although NotDir came last. With
  // EACCES and then EISDIR it is IsDir, and /c is not tried.
  const Case cases[] = {
      {"unset: the default list, a trailing slash kept",
       std::nullopt,
       {},
       {"/usr/local/bin/open", "/bin//open", "/usr/bin/open"},
       "FileNotFound"},
      {"set but empty", "", {}, {}, "FileNotFound"},
      {"only colons", ":::", {}, {}, "FileNotFound"},
      {"empty pieces around one directory", "::/usr/bin:", {}, {"/usr/bin/open"}, "FileNotFound"},
      {"relative directory as written", "bin", {{"bin/open", 0}}, {"bin/open"}, "started"},
      {"a directory of 1018 bytes is tried", dir1018, {}, {dir1018 + "/open"}, "FileNotFound"},
      {"a directory of 1019 bytes stops the search",
       "/x:" + dir1019 + ":/good",
       {{"/good/open", 0}},
       {"/x/open"},
       "NameTooLong"},
      {"the first start wins", "/a:/b", {{"/a/open", 0}, {"/b/open", 0}}, {"/a/open"}, "started"},
      {"denied is passed over", "/a:/b", {{"/a/open", EACCES}, {"/b/open", 0}}, {"/a/open", "/b/open"}, "started"},
      {"an invalid executable stops the search",
       "/a:/b:/c",
       {{"/b/open", ENOEXEC}, {"/c/open", 0}},
       {"/a/open", "/b/open"},
       "InvalidExe"},
      {"denied anywhere wins at the end",
       "/a:/b",
       {{"/a/open", EPERM}, {"/b/open", ENOTDIR}},
       {"/a/open", "/b/open"},
       "AccessDenied"},
      {"otherwise the last candidate's error", "/a:/b", {{"/b/open", ENOTDIR}}, {"/a/open", "/b/open"}, "NotDir"},
      {"a stop wins over an earlier denial",
       "/a:/b:/c",
       {{"/a/open", EACCES}, {"/b/open", EISDIR}},
       {"/a/open", "/b/open"},
       "IsDir"},
  };
  char program[] = "open";
  char* arguments[] = {program, nullptr};
  // A PATH that differs from the list passed in: the search must follow the list, so /ignored/open
  // may not show up among the tried paths.
  char entry[] = "PATH=/ignored";
  char* environment[] = {entry, nullptr};
  for (const Case& c : cases) {
    FakeStart fake{c.outcomes};
    std::optional<std::string_view> list;
    // The view points into the case's own string, which outlives the call.
    if (c.searchList) list = *c.searchList;
    Status outcome = startOpenAlongSearchList(list, arguments, environment, &FakeStart::start, &fake);
    EXPECT_EQ(outcomeText(outcome), c.outcome) << c.label;
    EXPECT_EQ(fake.tried, c.tried) << c.label;
    if (!fake.tried.empty()) {
      EXPECT_EQ(fake.arguments, arguments) << c.label;
      EXPECT_EQ(fake.environment, environment) << c.label;
    }
  }
}

// Each execve failure either lets the search go on to the next directory or
// stops it with its name.
TEST(OpenSearch, EachExecuteFailureGoesOnOrStops) {
  struct Case {
    int code;
    const char* name;
    // True when the next directory is still tried after this code; name is compared only for the
    // codes that stop.
    bool goesOn;
  };
  const Case cases[] = {
      {ENOENT, "FileNotFound", true},
      {ENOTDIR, "NotDir", true},
      {EACCES, "AccessDenied", true},
      {EPERM, "AccessDenied", true},
      {EIO, "FileSystem", false},
      {ELOOP, "FileSystem", false},
      {E2BIG, "SystemResources", false},
      {ENOMEM, "SystemResources", false},
      {ENOEXEC, "InvalidExe", false},
      {EINVAL, "InvalidExe", false},
      {EISDIR, "IsDir", false},
      {ENFILE, "SystemFdQuotaExceeded", false},
      {EMFILE, "ProcessFdQuotaExceeded", false},
      {ETXTBSY, "FileBusy", false},
      {ENAMETOOLONG, "NameTooLong", false},
      {EFAULT, "Unexpected", false},
      {ENOSPC, "Unexpected", false},
  };
  for (const Case& c : cases) {
    // The second candidate would start, so the two kinds of failure are easy to tell apart.
    // ENOTDIR gives "started" after two tries, EIO gives "FileSystem" after one.
    FakeStart fake{{{"/a/open", c.code}, {"/b/open", 0}}};
    Status outcome = startOpenAlongSearchList("/a:/b", nullptr, nullptr, &FakeStart::start, &fake);
    EXPECT_EQ(outcomeText(outcome), c.goesOn ? "started" : c.name) << c.code;
    EXPECT_EQ(fake.tried.size(), c.goesOn ? 2u : 1u) << c.code;
  }
}

// Runs body in a child process that holds only descriptors 0, 1 and 2, with
// standard error sent to a file and environ replaced. Returns the child's
// exit status; the launcher's own child (the `open` it starts) is collected
// too, since this process adopts orphans.
struct ChildRun {
  pid_t pid = -1;  // the process that ran body, the launcher of these runs
  // A raw wait status, as are the orphans' below; exitCode turns it into a number to compare.
  int status = -1;
  std::string standardError;
  std::vector<int> orphanStatuses;
};

// Whether this process adopts orphans (adoptOrphans), so that the `open` a
// launcher leaves behind becomes this process's child.
bool adopting = false;

// The environment is taken by value because envp points into its strings, which must stay alive
// until the fork has copied them.
ChildRun runInChild(const fs::path& errorFile, std::vector<std::string> environment,
                    const std::function<void()>& body) {
  // Orphaned grandchildren come back to this process, so that the test knows
  // when the started program has ended.
  adopting = adoptOrphans();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  // environ has to end with a null pointer.
  envp.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The file must be on descriptor 2 before everything from 3 up is closed, as that also closes
    // the descriptor it was opened on.
    dup2(error, 2);
    closeDescriptorsFrom(3);
    environ = envp.data();
    body();
    // Reached only if body returns, so 42 never passes for a successful relaunch. _exit keeps the
    // child from running the test process's exit handlers and flushing its copied buffers.
    _exit(42);
  }
  ChildRun run;
  run.pid = child;
  // The child is awaited by its pid first, so that its status cannot mix with an orphan's. The
  // loop then blocks until this process has no children left, and would collect an unrelated child
  // too.
  waitpid(child, &run.status, 0);
  for (int status; waitpid(-1, &status, 0) > 0;) run.orphanStatuses.push_back(status);
  run.standardError = readFile(errorFile);
  return run;
}

// Uses the shell's convention for a death by signal: SIGKILL, signal 9, gives 137.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The `open` the launcher left ended with code: collected where this
// process adopts orphans (Linux). Where it cannot (macOS, whose orphans go
// to launchd), one that should have run is waited for by its record, which
// alone tells that it ran.
void expectOpenEndedWith(const ChildRun& run, int code, const fs::path& record) {
  if (adopting) {
    ASSERT_EQ(run.orphanStatuses.size(), 1u);
    EXPECT_EQ(exitCode(run.orphanStatuses[0]), code);
    return;
  }
  for (int i = 0; code == 0 && i < 2000 && !fs::exists(record); ++i) ::usleep(5000);
}

// A folder with stand-ins for `open` in the directories of a search list.
class RelaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(temp.path(), fs::perms(0755));
    record = temp / "open-record";
  }
  fs::path directory(const std::string& name) {
    fs::create_directories(temp / name);
    return temp / name;
  }
  void installRecorder(const fs::path& dir) {
    fs::copy_file(OPEN_RECORDER_PATH, dir / "open");
    fs::permissions(dir / "open", fs::perms(0755));
  }
  std::vector<std::string> environmentWithPath(const std::string& path) {
    return {"HOME=/nonexistent home", "PATH=" + path, "HARROWMINT_OPEN_RECORD=" + record.string(), "LANG=C"};
  }
  ChildRun relaunch(const std::string& bundleRoot, const std::vector<std::string>& environment) {
    return runInChild(temp / "stderr", environment, [&] {
      // Handles of the kind the earlier stages keep open until the end.
      Allocator allocator;
      // These handles are open when `open` is started; the record of descriptors shows whether any
      // of them leaked into it.
      auto file = openForReading(kCurrentDirectory, record.parent_path().string());
      auto directory = openDirectoryAt(kCurrentDirectory, "/", true);
      auto listing = DirectoryListing::fromHandle(std::move(*directory));
      (void)listing->next();
      RunReportPrinter printer;
      relaunchBundle(allocator, bundleRoot, environ, printer);
    });
  }
  TempDir temp;
  // Exists only once a recorder has run, so its absence proves that none was started.
  fs::path record;
};

TEST_F(RelaunchTest, StartsOpenWithTheBundleRootAsOneArgumentAndOnlyTheStandardStreams) {
  installRecorder(directory("bin"));
  const std::string bundleRoot = "/Applications/My \"Quoted\" App's $HOME; rm -rf x &.app";
  auto environment = environmentWithPath("/nonexistent:" + (temp / "bin").string());
  ChildRun run = relaunch(bundleRoot, environment);
  EXPECT_EQ(exitCode(run.status), 0);
  EXPECT_EQ(run.standardError, "");
  expectOpenEndedWith(run, 0, record);

  std::vector<std::string> expected = {"arg:open", "arg:" + bundleRoot, "fd:0", "fd:1", "fd:2"};
  for (auto& entry : environment) expected.push_back("env:" + entry);
  ASSERT_TRUE(fs::exists(record));
  std::vector<std::string> lines = linesOf(readFile(record));
  ASSERT_EQ(lines.size(), expected.size() + 1);
  // open is started only once the process that forked it has ended, so its
  // parent is whoever adopted it then.
  EXPECT_EQ(lines[2], adopting ? "ppid:" + std::to_string(getpid()) : "ppid:1");
  EXPECT_NE(lines[2], "ppid:" + std::to_string(run.pid));
  lines.erase(lines.begin() + 2);
  EXPECT_EQ(lines, expected);
}

TEST_F(RelaunchTest, WithNoCandidateNothingIsStartedAndTheLauncherStillEndsWithZero) {
  installRecorder(directory("bin"));
  for (std::string path : {"", ":::"}) {
    // The current directory is never searched because of an empty piece.
    ChildRun run = runInChild(temp / "stderr", environmentWithPath(path), [&] {
      if (chdir((temp / "bin").c_str()) != 0) _exit(43);
      Allocator allocator;
      RunReportPrinter printer;
      relaunchBundle(allocator, "/Applications/Example.app", environ, printer);
    });
    EXPECT_EQ(exitCode(run.status), 0) << path;
    EXPECT_EQ(run.standardError, "") << path;
    expectOpenEndedWith(run, 1, record);
    EXPECT_FALSE(fs::exists(record)) << path;
  }
}

TEST_F(RelaunchTest, ACandidateThatMayNotBeExecutedIsPassedOver) {
  writeFile(directory("locked") / "open", "#!/bin/sh\nexit 0\n");
  fs::permissions(temp / "locked" / "open", fs::perms(0644));
  installRecorder(directory("bin"));
  ChildRun run = relaunch("/Applications/Example.app",
                          environmentWithPath((temp / "locked").string() + ":" + (temp / "bin").string()));
  EXPECT_EQ(exitCode(run.status), 0);
  expectOpenEndedWith(run, 0, record);
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(linesOf(readFile(record))[1], "arg:/Applications/Example.app");
}

TEST_F(RelaunchTest, AnInvalidExecutableStopsTheSearch) {
  writeFile(directory("broken") / "open", std::string("\x7f"
                                                      "ELF garbage\0\1\2",
                                                      15));
  fs::permissions(temp / "broken" / "open", fs::perms(0755));
  installRecorder(directory("bin"));
  ChildRun run = relaunch("/Applications/Example.app",
                          environmentWithPath((temp / "broken").string() + ":" + (temp / "bin").string()));
  EXPECT_EQ(exitCode(run.status), 0);
  EXPECT_EQ(run.standardError, "");
  expectOpenEndedWith(run, 1, record);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(RelaunchTest, ADirectoryOf1018BytesIsSearchedAndOneOf1019StopsTheSearch) {
  // Real directories of exactly the two lengths, each holding a recorder.
  auto deep = [&](char fill, size_t length) {
    std::string path = temp.path().string();
    while (path.size() + 201 < length) path.append("/").append(200, fill);
    size_t last = length - path.size() - 1;
    path.append("/").append(last, fill);
    EXPECT_EQ(path.size(), length);
    fs::create_directories(path);
    installRecorder(path);
    return path;
  };
  std::string tried = deep('a', 1018);
  std::string stopping = deep('b', 1019);
  installRecorder(directory("bin"));

  ChildRun longest = relaunch("/A.app", environmentWithPath(tried));
  expectOpenEndedWith(longest, 0, record);
  EXPECT_TRUE(fs::exists(record));
  fs::remove(record);

  ChildRun tooLong = relaunch("/A.app", environmentWithPath(stopping + ":" + (temp / "bin").string()));
  EXPECT_EQ(exitCode(tooLong.status), 0);
  expectOpenEndedWith(tooLong, 1, record);
  EXPECT_FALSE(fs::exists(record));
}

// A failure to create the child is reported and relaunchBundle returns.
TEST(RelaunchFailure, IsReportedAndReturns) {
  struct Case {
    const char* label;
    // Runs in the child, so the lowered limits and the changed user end with it.
    std::function<void(Allocator&)> prepare;
    const char* line;
  };
  constexpr uid_t kNobody = 65534;
  const Case cases[] = {
      {"no memory for the vectors", [](Allocator& allocator) { allocator.setLimitForTesting(1); },
       "Failed to spawn child process: error.OutOfMemory\n"},
      {"no descriptor left for the pipe",
       [](Allocator&) {
         // A limit of 4 allows descriptors 0 to 3. The standard streams hold three of them and the
         // next open takes the last, so creating the pipe fails.
         rlimit limit{4, 4};
         setrlimit(RLIMIT_NOFILE, &limit);
         ::open("/dev/null", O_RDONLY);  // fills descriptor 3: one is left, a pipe needs two
       },
       "Failed to spawn child process: error.ProcessFdQuotaExceeded\n"},
      {"no process left for the fork",
       [](Allocator&) {
         // The group has to change first, since without root's user id the process may no longer
         // change it. Root itself is exempt from the process limit, so the fork would succeed
         // without this switch.
         if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(44);
         rlimit limit{0, 0};
         setrlimit(RLIMIT_NPROC, &limit);
       },
       "Failed to spawn child process: error.SystemResources\n"},
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the fork case as another user";
  TempDir temp;
  fs::permissions(temp.path(), fs::perms(0755));
  for (const Case& c : cases) {
    ChildRun run = runInChild(temp / "stderr", {"PATH=/nonexistent"}, [&] {
      Allocator allocator;
      c.prepare(allocator);
      RunReportPrinter printer;
      relaunchBundle(allocator, "/Applications/Example.app", environ, printer);
      _exit(7);  // returned, as it must after a failure
    });
    EXPECT_EQ(exitCode(run.status), 7) << c.label;
    EXPECT_EQ(run.standardError, c.line) << c.label;
    // No orphan means that no process was left behind by the failed attempt.
    EXPECT_TRUE(run.orphanStatuses.empty()) << c.label;
  }
}

}  // namespace
}  // namespace harrowmint
