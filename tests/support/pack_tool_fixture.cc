/*
 * Makes the small apps and bundles that pack tests use, and runs the pack tool on them in two
 * ways. PackTool::tool passes the command to the sandbox and gets the result back as a
 * LauncherRun; startTool goes through startProgram, which forks and returns at once, leaving the
 * child for the caller to reap. FolderHeldByAnotherRun keeps a second process alive to hold a
 * lock. RoundTrip chains pack, verify, a first start and a tree comparison over the fixture's
 * shared sandbox.
 */
#include "support/pack_tool_fixture.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "support/test_platform.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

// The values go in without XML escaping, so they must hold no "&" or "<".
std::string plist(const std::string& identifier, const std::string& name, const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" +
         executable +
         "</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" +
         identifier +
         "</string>\n"
         "\t<key>CFBundleName</key>\n\t<string>" +
         name + "</string>\n</dict>\n</plist>\n";
}

void writeMode(const fs::path& path, const std::string& content, mode_t mode) {
  fs::create_directories(path.parent_path());
  writeFile(path, content);
  // chmod sets the bits exactly, where a mode given at creation would be cut by the umask. A
  // failed ASSERT leaves this function only; the caller runs on.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string binaryPlist(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // Copied by length because the binary form can hold zero bytes, and before the library's buffer
  // is freed.
  std::string binary(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(root);
  return binary;
}

void makeApp(const fs::path& app) {
  fs::create_directories(app / "Contents/MacOS");
  writeFile(app / "Contents/Info.plist", plist("com.example.app", "Example", "Example"));
  writeMode(app / "Contents/MacOS/Example", kAppProgram, 0755);
  fs::create_directories(app / "Contents/Frameworks/Lib.framework/Versions/A");
  writeFile(app / "Contents/Frameworks/Lib.framework/Versions/A/Lib", "library");
  // Both links are relative, so they still resolve when the app is moved or copied: Lib leads to
  // Versions/Current/Lib, and Current to A, which ends at Versions/A/Lib.
  fs::create_directory_symlink("A", app / "Contents/Frameworks/Lib.framework/Versions/Current");
  fs::create_symlink("Versions/Current/Lib", app / "Contents/Frameworks/Lib.framework/Lib");
}

bool isUnsignedAppWarning(const std::string& line) {
  return isUnsignedDownloadProblem(line) ||
         (line.find("warning: ") != std::string::npos &&
          line.find(": the app is not signed; Gatekeeper will not open it once downloaded") != std::string::npos);
}

bool isUnsignedDownloadProblem(const std::string& line) {
  return (line.find("warning: ") != std::string::npos || line.find("refused: ") != std::string::npos) &&
         line.find(": macOS will refuse to open this download from the internet: sign it") != std::string::npos;
}

// Text made of such warnings alone comes back empty, so a test can compare the result with "".
std::string withoutUnsignedAppWarning(const std::string& text) {
  std::string kept;
  for (const std::string& line : linesOf(text)) {
    if (!isUnsignedAppWarning(line)) kept += line + "\n";
  }
  return kept;
}

void makeOldBundle(const fs::path& bundle) {
  writeFile(bundle / "Contents/Info.plist", plist("com.example.old", "Old", "Old"));
  writeFile(bundle / "Contents/Resources/Old.tar.zst", "old");
}

std::string incompressibleBytes(size_t bytes) {
  std::string noise(bytes, '\0');
  // The state must not start at zero: shifts and xors of zero give zero, and every byte would be
  // the same.
  uint64_t state = 88172645463325252ull;
  for (char& byte : noise) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return noise;
}

pid_t startTool(const std::vector<std::string>& arguments, const fs::path& logFolder, const BundleSandbox& sandbox,
                const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> all = {PACK_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return startProgram(all, logFolder, sandbox, extraEnvironment);
}

// Taken by value because execve wants mutable char pointers, which are taken from these strings.
pid_t startProgram(std::vector<std::string> all, const fs::path& logFolder, const BundleSandbox& sandbox,
                   const std::vector<std::string>& extraEnvironment) {
  // The environment starts from these two entries, so nothing set for the test runner reaches the
  // program unless extraEnvironment names it.
  std::vector<std::string> environment = {"HOME=" + sandbox.home().string(), "PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of all and environment, so neither vector may change
  // between here and execve.
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string out = (logFolder / "tool-stdout").string(), err = (logFolder / "tool-stderr").string();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    // Also closes the descriptors the two opens returned, now that 1 and 2 are copies of them. A
    // pipe or lock inherited from the runner would otherwise stay open as long as the tool runs.
    closeDescriptorsFrom(3);
    // What the test runner ignores or blocks, the tool must meet as a shell gives it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    // A signal mask survives execve, so it has to be emptied here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // This is -1 when the fork failed. A program that could not be executed shows up only later, as
  // exit status 127.
  return child;
}

// Parent and child meet over a pipe: the child sends '!' once it has the lock, or 'x' if it could
// not get it, and the constructor returns only after that answer. On failure holder_ stays at -1,
// so a test should ask holding() first.
FolderHeldByAnotherRun::FolderHeldByAnotherRun(const fs::path& folder) {
  fs::create_directories(folder);
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_t child = ::fork();
  if (child == 0) {
    // Opened in the child, so that the lock hangs on a descriptor the parent never has and goes
    // when the child dies.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // With LOCK_NB a folder that is already locked gives 'x' at once instead of blocking both
    // processes.
    char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '!' : 'x';
    (void)::write(ready[1], &byte, 1);
    // The child must neither exit, which would drop the lock, nor return into the test's code.
    for (;;) ::pause();
  }
  char byte = 0;
  bool locked = child > 0 && ::read(ready[0], &byte, 1) == 1 && byte == '!';
  ::close(ready[0]);
  ::close(ready[1]);
  // A child that missed the lock is paused like any other, so it has to be killed and reaped here.
  if (child > 0 && !locked) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return;
  }
  holder_ = child;
}

FolderHeldByAnotherRun::~FolderHeldByAnotherRun() {
  // Waiting after the kill ensures that the process, and its lock with it, is gone before the test
  // goes on.
  if (holder_ <= 0) return;
  ::kill(holder_, SIGKILL);
  ::waitpid(holder_, nullptr, 0);
}

LauncherRun PackTool::tool(std::vector<std::string> arguments, std::optional<fs::path> workingDirectory) {
  RunOptions options;
  options.executable = PACK_TOOL_PATH;
  options.arguments = std::move(arguments);
  options.workingDirectory = std::move(workingDirectory);
  options.extraEnvironment = toolEnvironment;
  return sandbox.run(options);
}

LauncherRun PackTool::pack(const fs::path& sourceApp, const fs::path& outputApp, std::vector<std::string> more) {
  std::vector<std::string> arguments = {"pack", sourceApp.string(), outputApp.string()};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return tool(arguments);
}

// Looks at the folder's direct entries only, in no fixed order. An expected name that is missing
// is not reported.
std::vector<std::string> PackTool::leftovers(const fs::path& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) names.push_back(name);
  }
  return names;
}

void RoundTrip::firstStartEqualsSource() {
  sandbox.writeStandardInfoPlist();  // the sandbox's bundle, which the pack replaces
  // The launcher built for this machine, whatever the tool ships by default.
  LauncherRun packed = pack(source, sandbox.bundle(), {"--force", "--launcher", LAUNCHER_PATH});
  // The ASSERTs end this method, not the test that called it.
  ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
  ASSERT_EQ(tool({"verify", sandbox.bundle().string()}).exitStatus, 0);
  sandbox.installRecordingOpen();
  LauncherRun run = sandbox.run();
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError.find("Warning"), std::string::npos) << run.standardError;
  TreeSnapshot want = snapshotTree(source, {}, TreeDetail::FileContent);
  EXPECT_EQ(describeDifferences(want, snapshotTree(sandbox.bundle(), {}, TreeDetail::FileContent)), "");
  // Guards against two nearly empty trees passing as equal. makeApp alone makes 11 files, folders
  // and links below the app, so the source needs more than that.
  EXPECT_GT(want.size(), 20u);
}

}  // namespace harrowmint::testing
