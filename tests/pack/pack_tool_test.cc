// The built harrowmint-pack as its users meet it: refusals, determinism,
// --force, interruptions, list and verify, and the round trip through the
// launcher's own first start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// ZSTD_getFrameHeader: libzstd's reading of the payload, to hold the
// listing's metadata against.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pack/name_encoding.h"
#include "pack/payload_compressor.h"
#include "pack/tool_version.h"
#include "support/bundle_sandbox.h"
#include "support/surroundings.h"
#include "support/json_value.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::BundleSandbox;
using testing::JsonValue;
using testing::LauncherRun;
using testing::readFile;
using testing::RunOptions;
using testing::snapshotTree;
using testing::TempDir;
using testing::writeFile;

// Runs the built pack tool as a separate process on throwaway app bundles and judges it by exit
// status, both output streams and the files it leaves. A typical test builds a good source app,
// changes one thing about it, packs it, and then compares a snapshot of the work folder or the
// payload's bytes with what is expected. Listing and verifying need a bundle that an earlier pack
// in the same test has written. The interruption test starts the tool itself instead of through
// the sandbox, because it must signal a process that is still running. The round-trip tests add
// the launcher's own first start and compare the unpacked app with the source, entry by entry.
std::string plist(const std::string& identifier, const std::string& name, const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
         "\t<key>CFBundleName</key>\n\t<string>" + name + "</string>\n</dict>\n</plist>\n";
}

// The mode is set by chmod after the write, because the mode a file is created with is cut down by
// the umask and chmod's is not. A failed assertion here marks the test as failed but returns only
// from this helper, so the caller carries on.
void writeMode(const fs::path& path, const std::string& content, mode_t mode) {
  fs::create_directories(path.parent_path());
  writeFile(path, content);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A small app: identity com.example.app / Example, executable Example.
void makeApp(const fs::path& app) {
  fs::create_directories(app / "Contents/MacOS");
  writeFile(app / "Contents/Info.plist", plist("com.example.app", "Example", "Example"));
  writeMode(app / "Contents/MacOS/Example", "#!/bin/sh\necho hi\n", 0755);
  fs::create_directories(app / "Contents/Frameworks/Lib.framework/Versions/A");
  writeFile(app / "Contents/Frameworks/Lib.framework/Versions/A/Lib", "library");
  // Relative targets are resolved from the folder that holds the link, so Current leads to
  // Versions/A. The Lib link below then passes through Current, which gives an app with one link
  // that depends on another.
  fs::create_directory_symlink("A", app / "Contents/Frameworks/Lib.framework/Versions/Current");
  fs::create_symlink("Versions/Current/Lib", app / "Contents/Frameworks/Lib.framework/Lib");
}

// A bundle that --force may replace: a folder with Contents/Info.plist.
void makeOldBundle(const fs::path& bundle) {
  // The identity and the payload name differ from those of makeApp, so a test can tell a replaced
  // bundle from one that was merely written over: a pack of Example.app never produces
  // Old.tar.zst.
  writeFile(bundle / "Contents/Info.plist", plist("com.example.old", "Old", "Old"));
  writeFile(bundle / "Contents/Resources/Old.tar.zst", "old");
}

// GoogleTest builds a new object of this class for each test, so no test sees the folders of
// another. The paths are only names at first; a test has to create the source app itself.
class PackTool : public ::testing::Test {
 protected:
  // Returns the finished run without judging it, so a test can expect failure as easily as
  // success. Without a working directory the option stays unset and the sandbox's own choice
  // applies.
  LauncherRun tool(std::vector<std::string> arguments, std::optional<fs::path> workingDirectory = {}) {
    RunOptions options;
    options.executable = PACK_TOOL_PATH;
    options.arguments = std::move(arguments);
    options.workingDirectory = std::move(workingDirectory);
    return sandbox.run(options);
  }
  // Extra options are put after the two paths, so a test that passes one also shows that the tool
  // accepts options behind its positional arguments.
  LauncherRun pack(const fs::path& sourceApp, const fs::path& outputApp, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"pack", sourceApp.string(), outputApp.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return tool(arguments);
  }
  // Everything in folder other than the named entries, hidden ones included.
  static std::vector<std::string> leftovers(const fs::path& folder, const std::vector<std::string>& expected) {
    // The names come in the order the directory gives them, which is unspecified. Compare the
    // result with an empty list, as the callers do, or sort it first.
    std::vector<std::string> names;
    // The iterator leaves out the . and .. entries but not other names that begin with a dot,
    // which is how a forgotten .Shipped.app.partial folder would be noticed.
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) names.push_back(name);
    }
    return names;
  }

  BundleSandbox sandbox;
  // Must stay declared before the three paths below, since members are initialized in the order of
  // declaration and each path is built from this folder.
  TempDir work;
  fs::path source = work / "Example.app";
  fs::path output = work / "Shipped.app";
  // Exists only after the refusal case that writes it. It lies inside the work folder, so it has
  // to be written before the snapshot is taken, which the case's spoil step does.
  fs::path scriptLauncher = work / "launcher.sh";
};

// Every case starts from an app that would pack and spoils one thing, so the message looked for
// can be traced to that one change.
TEST_F(PackTool, RefusalsNameThePathAndWriteNothing) {
  struct Case {
    const char* what;
    // Receives the freshly made source app. Cases whose trouble lies in the output or the launcher
    // ignore the argument and reach the fixture through this.
    std::function<void(const fs::path&)> spoil;
    std::vector<std::string> options;
    std::string expected;  // in standard error
  };
  // No component is over 100 bytes, so only the total is too long: Example.app/ is 12 bytes, this
  // path 210, and a slash with sixty f's adds 61, 283 in all against a limit of 256. The case with
  // 101 n's is the opposite: 122 bytes in total, but its last component alone does not fit the
  // 100-byte name field.
  const std::string deep = "Contents/" + std::string(100, 'd') + "/" + std::string(100, 'e');
  const Case cases[] = {
      {"app without its executable", [](const fs::path& app) { fs::remove(app / "Contents/MacOS/Example"); },
       {}, "Contents/MacOS/Example (CFBundleExecutable) is missing"},
      {"executable that is a link",
       [](const fs::path& app) {
         // Renaming instead of deleting keeps the link's target present and executable, so the
         // refusal can only be about the link itself and not about a missing file.
         fs::rename(app / "Contents/MacOS/Example", app / "Contents/MacOS/Real");
         fs::create_symlink("Real", app / "Contents/MacOS/Example");
       },
       {}, "Contents/MacOS/Example (CFBundleExecutable) is a symbolic link"},
      {"executable without execute permission",
       [](const fs::path& app) { ASSERT_EQ(::chmod((app / "Contents/MacOS/Example").c_str(), 0644), 0); },
       {}, "Contents/MacOS/Example (CFBundleExecutable) has no execute permission"},
      {"identifier with a .. component",
       [](const fs::path& app) { writeFile(app / "Contents/Info.plist", plist("../../x", "Example", "Example")); },
       {}, "CFBundleIdentifier \"../../x\" holds a \"..\" component; the launcher refuses it with BadPathName"},
      {"name with a .. component",
       [](const fs::path& app) { writeFile(app / "Contents/Info.plist", plist("com.example.app", "..", "Example")); },
       {}, "CFBundleName \"..\" holds a \"..\" component"},
      {"AppleDouble file", [](const fs::path& app) { writeFile(app / "Contents/._Example", "x"); },
       {}, "Contents/._Example: AppleDouble file"},
      {"FIFO", [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "Contents/pipe").c_str(), 0644), 0); },
       {}, "Contents/pipe: is a FIFO"},
      {"name with no usable slash",
       [](const fs::path& app) { writeFile(app / "Contents" / std::string(101, 'n'), "x"); },
       {}, "has no \"/\" that splits it"},
      {"name over 256 bytes",
       [&deep](const fs::path& app) {
         fs::create_directories(app / deep);
         writeFile(app / deep / std::string(60, 'f'), "x");
       },
       {}, "bytes long; a ustar header holds at most 256"},
      {"link target of 1024 bytes",
       [](const fs::path& app) { fs::create_symlink(std::string(1024, 't'), app / "Contents/long"); },
       {}, "Contents/long: symbolic link target is 1024 bytes long"},
      {"absolute link with --strict",
       [](const fs::path& app) { fs::create_symlink("/usr/lib", app / "Contents/abs"); },
       {"--strict"}, "Contents/abs: symbolic link to /usr/lib is absolute"},
      {"link leaving the bundle with --strict",
       [](const fs::path& app) { fs::create_symlink("../../..", app / "Contents/MacOS/up"); },
       {"--strict"}, "Contents/MacOS/up: symbolic link to ../../.. leaves the bundle"},
      {"binary plist",
       [](const fs::path& app) { writeFile(app / "Contents/Info.plist", std::string("bplist00\xd1\x01\x02", 11)); },
       {}, "is a binary plist; the launcher reads Info.plist as text and would stop with UnexpectedNull. "
           "Convert it to XML first: plutil -convert xml1"},
      {"no CFBundleName",
       [](const fs::path& app) {
         // Written by hand because plist() puts in all three keys, and this case needs one of them
         // absent.
         writeFile(app / "Contents/Info.plist",
                   "<plist><dict><key>CFBundleExecutable</key><string>Example</string>"
                   "<key>CFBundleIdentifier</key><string>com.example.app</string></dict></plist>");
       },
       {}, "the launcher finds no value for CFBundleName"},
      {"existing output without --force", [this](const fs::path&) { makeOldBundle(output); },
       {}, "Shipped.app: already exists; add --force to replace it"},
      {"missing launcher", [](const fs::path&) {}, {"--launcher", "/nonexistent/launcher"},
       "/nonexistent/launcher: no launcher there"},
      {"launcher that is not Mach-O, with --strict",
       [this](const fs::path&) { writeMode(scriptLauncher, "#!/bin/sh\n", 0755); },
       {"--strict", "--launcher", scriptLauncher.string()},
       scriptLauncher.string() + ": the launcher is script (not Mach-O), so the bundle will not start on macOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Source and output are both cleared, because a spoiled source or the old bundle made by one
    // case would otherwise decide the result of the next.
    fs::remove_all(source);
    fs::remove_all(output);
    makeApp(source);
    c.spoil(source);
    // Taken after the spoiling, so that the change made by the case itself belongs to the state
    // which must be preserved.
    auto before = snapshotTree(work.path(), {});
    LauncherRun run = pack(source, output, c.options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("harrowmint-pack: error: nothing was written"), std::string::npos);
    EXPECT_EQ(run.standardOutput.find("packed"), std::string::npos);
    // Comparing the whole work folder catches more than a finished output: a leftover temporary
    // folder or a touched source would differ as well.
    EXPECT_EQ(snapshotTree(work.path(), {}), before);
  }
}

TEST_F(PackTool, SourceNamesTheLauncherCannotShip) {
  // The first start keeps the shipped bundle under the name backup.app, as the round trip below
  // shows, so an app of that name is turned away. The second name lacks the .app ending.
  for (const char* name : {"backup.app", "Example"}) {
    fs::path odd = work / name;
    makeApp(odd);
    LauncherRun run = pack(odd, output);
    EXPECT_EQ(run.exitStatus, 1) << name;
    EXPECT_FALSE(fs::exists(output)) << name;
  }
}

// The same absolute link is refused under --strict in the refusal cases; without that option it
// must cost no more than a warning.
TEST_F(PackTool, LinkLeavingTheBundleIsPackedWithAWarning) {
  makeApp(source);
  fs::create_symlink("/usr/lib", source / "Contents/abs");
  LauncherRun run = pack(source, output);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("warning: " + (source / "Contents/abs").string() +
                                   ": symbolic link to /usr/lib is absolute"),
            std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardOutput.find("identifier: com.example.app\nname: Example\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
  // The pack may read the source but not rewrite it, so the link must still be a link there
  // afterwards.
  EXPECT_TRUE(fs::is_symlink(source / "Contents/abs"));
}

TEST_F(PackTool, SameInputGivesTheSamePayload) {
  makeApp(source);
  // Makes a file of 300004 bytes, nearly all of them one repeated letter.
  writeFile(source / "Contents/Resources/data", std::string(300000, 'x') + "tail");
  fs::path second = work / "Second.app";
  ASSERT_EQ(pack(source, output, {"--threads", "1"}).exitStatus, 0);
  // Other times, another worker count: still the same bytes.
  ASSERT_EQ(::chmod(source.c_str(), 0755), 0);
  // Moves the modification time back five hours between the two packs. If the archive carried file
  // times, the payloads would differ here.
  fs::last_write_time(source / "Contents/Resources/data", fs::file_time_type::clock::now() - std::chrono::hours(5));
  ASSERT_EQ(pack(source, second, {"--threads=4"}).exitStatus, 0);
  std::string first = readFile(output / "Contents/Resources/Example.tar.zst");
  // Guards the comparison below: two empty payloads would be equal too and prove nothing.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, readFile(second / "Contents/Resources/Example.tar.zst"));
  // The shipped bundle's executable carries the app's name but is the launcher, byte for byte; the
  // app's own executable travels inside the payload.
  EXPECT_EQ(readFile(output / "Contents/MacOS/Example"), readFile(LAUNCHER_PATH));
  EXPECT_EQ(readFile(output / "Contents/Info.plist"), readFile(source / "Contents/Info.plist"));
}

TEST_F(PackTool, ForceReplacesAnExistingBundle) {
  makeApp(source);
  makeOldBundle(output);
  LauncherRun run = pack(source, output, {"--force"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  // Shows that the old bundle was replaced as a whole. Writing the new files into the old folder
  // would leave this one lying beside them.
  EXPECT_FALSE(fs::exists(output / "Contents/Resources/Old.tar.zst"));
  EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
  EXPECT_EQ(readFile(output / "Contents/Info.plist"), readFile(source / "Contents/Info.plist"));
  // Neither the folder the new bundle was built in nor the old bundle under a temporary name may
  // remain.
  EXPECT_EQ(leftovers(work.path(), {"Example.app", "Shipped.app"}), std::vector<std::string>{});
}

// OUTPUT is only ever a bundle: whatever else stands at the path, and the
// source and the current folder, stay exactly as they were.
TEST_F(PackTool, OutputThatIsNoBundleToReplaceIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    // Inside the case list below, the plain names source and output mean the fixture's members,
    // not these fields, so most cases use the usual paths and the others name their own.
    fs::path source;
    fs::path output;
    std::string expected;  // in standard error
    // Left out by most cases and then empty. The two cases about the current folder set it, since
    // their refusal depends on where the tool is started.
    std::optional<fs::path> workingDirectory;
  };
  const fs::path outer = work / "Outer.app";
  const Case cases[] = {
      {"a plain file", [this] { writeFile(output, "data"); }, source, output,
       "Shipped.app: is a file, not an app bundle; --force replaces only an app bundle"},
      {"a folder that is no bundle", [this] { writeFile(output / "notes.txt", "data"); }, source, output,
       "Shipped.app: is a folder but not an app bundle (it has no Contents/Info.plist)"},
      {"a link to a bundle",
       [this] {
         // The link leads to a bundle that --force could replace, so a tool that followed it would
         // go ahead. Only looking at the link itself gives the refusal.
         makeOldBundle(work / "Other.app");
         fs::create_directory_symlink("Other.app", output);
       },
       source, output, "Shipped.app: is a symbolic link, not an app bundle"},
      {"a folder not named .app", [this] { writeFile(work / "victim/notes.txt", "data"); }, source, work / "victim",
       "victim: the output must be an app bundle, a name that ends in .app"},
      {"a new name without .app", [] {}, source, work / "Shipped",
       "Shipped: the output must be an app bundle, a name that ends in .app"},
      {"the current folder as .", [] {}, source, ".", ".: names a folder to write into, not the bundle to make",
       work.path()},
      {"the current folder by its path", [this] { makeOldBundle(output); }, source, output,
       "Shipped.app: is or holds the current folder, which --force would remove", output / "Contents"},
      {"the source itself", [] {}, source, source, "Example.app: is the source itself"},
      {"a bundle holding the source", [&outer] { makeOldBundle(outer); }, outer / "Contents/Resources/Example.app",
       outer, "Outer.app: the source " + (outer / "Contents/Resources/Example.app").string() +
                  " lies inside it, and --force would remove it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the whole work folder instead of just the usual two paths, because some cases create
    // others, such as victim, Other.app and Outer.app.
    for (const auto& entry : fs::directory_iterator(work.path())) fs::remove_all(entry.path());
    // The source comes before the preparation. For the bundle that holds its source, this creates
    // the folders inside Outer.app, and the preparation then adds the Info.plist that turns
    // Outer.app into a bundle.
    makeApp(c.source);
    c.prepare();
    auto before = snapshotTree(work.path(), {});
    // Every case passes --force, so the refusals hold even when replacement was asked for. The
    // output goes in as written: a single dot is resolved by the tool against its working folder,
    // which therefore has to exist by now.
    LauncherRun run = tool({"pack", c.source.string(), c.output.string(), "--force"}, c.workingDirectory);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("harrowmint-pack: error: nothing was written"), std::string::npos);
    EXPECT_EQ(snapshotTree(work.path(), {}), before);
  }
}

// The built tool started in the background, its output into files in folder.
pid_t startTool(const std::vector<std::string>& arguments, const fs::path& folder, const BundleSandbox& sandbox) {
  // The argument and environment strings are finished before pointers into them are collected,
  // because growing a vector may move its strings. All of this happens before the fork, as little
  // more than system calls is allowed in the child of a process that may have several threads.
  std::vector<std::string> all = {PACK_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // The child gets these two variables and nothing else from the test's environment, with HOME
  // pointing into the sandbox.
  std::vector<std::string> environment = {"HOME=" + sandbox.home().string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string out = (folder / "tool-stdout").string(), err = (folder / "tool-stderr").string();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::close_range(3, ~0U, 0);
    // What the test runner ignores or blocks, the tool must meet as a shell gives it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    // An exec keeps the signal mask and the ignored signals of the process that calls it. A
    // blocked SIGTERM would stay pending in the tool for good, and the interruption test would
    // wait without end.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent gets the child's process ID, or -1 if the fork failed, and must wait for the child.
  // If the exec failed, the child ends with status 127, which the caller's polling sees as an
  // early end.
  return child;
}

TEST_F(PackTool, InterruptedPackLeavesNothingBehind) {
  makeApp(source);
  // Incompressible data at level 19 on one worker keeps the pack busy for
  // seconds, long after its working folder has appeared.
  std::string noise;
  // A fixed start value gives the same noise on every run. It must not be zero, since shifts and
  // exclusive-ors turn zero into zero again and the data would compress to almost nothing.
  uint64_t state = 88172645463325252ull;
  // Produces 8 << 20, that is 8388608 bytes, one per step from the low byte of the state.
  for (int i = 0; i < (8 << 20); ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    noise.push_back(static_cast<char>(state));
  }
  writeFile(source / "Contents/Resources/noise.bin", noise);
  // A separate folder for the tool's output files, because inside the work folder they would show
  // up in the snapshots compared below.
  TempDir logs;

  struct Case {
    const char* name;
    int signal;
    // With a bundle in place, an interrupted pack must leave that bundle as it was; without one,
    // the output path must stay empty. The before snapshot covers both.
    bool existingBundle;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, true},
      {"SIGINT", SIGINT, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGKILL", SIGKILL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(output);
    if (c.existingBundle) makeOldBundle(output);
    auto before = snapshotTree(work.path(), {});
    pid_t child = startTool({"pack", source.string(), output.string(), "--force", "--threads", "1"}, logs.path(),
                           sandbox);
    ASSERT_GT(child, 0);
    // The name of the working folder contains the tool's process ID, which the test knows because
    // an exec keeps the ID of the forked child. For process 4242 it is
    // .Shipped.app.partial-4242-0.
    const fs::path partial = work / (".Shipped.app.partial-" + std::to_string(child) + "-0");
    int status = 0;
    bool ended = false;
    // Waits for the payload file to appear, which means that the pack is in the middle of its
    // work. 6000 tries of 10 ms each bound the wait at about a minute, plus the time of the checks
    // themselves.
    for (int attempt = 0; attempt < 6000 && !fs::exists(partial / "Contents/Resources/Example.tar.zst"); ++attempt) {
      // With WNOHANG, waitpid returns 0 while the child runs. Once it returns the child's ID, the
      // child has been collected and must not be waited for or signalled again, hence the flag
      // that ends the test below.
      if ((ended = ::waitpid(child, &status, WNOHANG) == child)) break;
      ::usleep(10000);
    }
    ASSERT_FALSE(ended) << "the pack ended before it was interrupted: " << readFile(logs / "tool-stderr");
    // Stopped, the pack cannot finish between the look at its folder and the signal.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    // Sending SIGSTOP does not wait for it to take effect. WUNTRACED makes this call return when
    // the child has really stopped, so the folder looked at next can no longer change.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(fs::exists(partial)) << "the pack finished before it could be interrupted; give it more to compress";
    // A signal that the tool handles stays pending while the process is stopped and is acted on
    // after the SIGCONT below. SIGKILL works at once; the SIGCONT still succeeds then, because a
    // dead child keeps its process ID until it is waited for.
    ASSERT_EQ(::kill(child, c.signal), 0);
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The tool has to die by the signal and not merely exit with an error status, so that whoever
    // started it, such as a shell, can tell an interruption from a failure.
    ASSERT_TRUE(WIFSIGNALED(status)) << readFile(logs / "tool-stderr");
    EXPECT_EQ(WTERMSIG(status), c.signal);

    // SIGKILL cannot be caught, so only the other three signals can promise a message and a
    // cleaned folder.
    if (c.signal != SIGKILL) {
      EXPECT_NE(readFile(logs / "tool-stderr").find("interrupted by " + std::string(c.name)), std::string::npos);
      EXPECT_EQ(snapshotTree(work.path(), {}), before);
      continue;
    }
    // A killed pack could not clean up; the next pack of the same OUTPUT
    // does, and leaves alone what a running process may still be using.
    EXPECT_EQ(snapshotTree(work.path(), {partial.filename().string()}), before);
    const std::string live = ".Shipped.app.partial-1-0";  // process 1 never ends
    // Of these three folders only this one may go: it belongs to the same output, and its process
    // has ended. The one above names a live process and the one below another output, so both must
    // survive.
    const std::string oldOfTheDead = ".Shipped.app.old-" + std::to_string(child) + "-0";
    const std::string otherOutput = ".Other.app.partial-" + std::to_string(child) + "-0";
    for (const std::string& name : {live, oldOfTheDead, otherOutput}) writeFile(work / name / "kept", "x");
    // Level 1 keeps this pack short; what matters here is the cleaning up, not the compression.
    LauncherRun next = pack(source, output, {"--force", "--level", "1"});
    ASSERT_EQ(next.exitStatus, 0) << next.standardError;
    EXPECT_NE(next.standardOutput.find("removed " + partial.string() + ", left by a pack that did not finish"),
              std::string::npos)
        << next.standardOutput;
    // The expected names leave out the interrupted pack's folder and the old one of the dead
    // process, so either of them remaining fails the test.
    EXPECT_EQ(leftovers(work.path(), {"Example.app", "Shipped.app", live, otherOutput}), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(work / live / "kept"));
    EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
  }
}

// The frame header of the payload as libzstd reads it.
ZSTD_frameHeader libzstdFrameHeader(const std::string& payload) {
  // Starts zeroed, so a caller never reads unset fields if parsing fails. The check below is an
  // EXPECT because a function that returns a value cannot use ASSERT. Zero means a complete
  // header; other results mean an error or that more input is needed.
  ZSTD_frameHeader header{};
  EXPECT_EQ(ZSTD_getFrameHeader(&header, payload.data(), payload.size()), 0u);
  return header;
}

TEST_F(PackTool, ListShowsWhatTheReaderSeesAndTheTotals) {
  fs::create_directories(source / "Contents/MacOS");
  writeFile(source / "Contents/Info.plist", plist("com.example.app", "Example", "Example"));
  // 0750 is a mode that no default would produce, so seeing it in the listing shows that it came
  // from the file.
  writeMode(source / "Contents/MacOS/Example", "run", 0750);
  fs::create_symlink("MacOS/Example", source / "Contents/Run \"me\"");
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  uint64_t plistSize = fs::file_size(source / "Contents/Info.plist");
  std::string payload = readFile(output / "Contents/Resources/Example.tar.zst");
  uint64_t tarSize = libzstdFrameHeader(payload).frameContentSize;
  // The sum is 5632 bytes. The plist, the 3-byte executable and the 13-byte link target are each
  // under 512 bytes and fill one block apiece. The link needs a block because these archives store
  // its target as the entry's data.
  ASSERT_EQ(tarSize, 6 * 512 + 3 * 512 + 1024u);  // six headers, three data blocks, the end marker

  LauncherRun text = tool({"list", output.string()});
  EXPECT_EQ(text.exitStatus, 0) << text.standardError;
  char line[128];
  std::snprintf(line, sizeof line, "file      0644 %12llu  Example.app/Contents/Info.plist\n",
                static_cast<unsigned long long>(plistSize));
  char totals[160];
  // The content total adds the 3 bytes of the executable and the 13 of the link target
  // MacOS/Example to the plist's size. The ratio is tar size over payload size, so a larger number
  // means better compression.
  std::snprintf(totals, sizeof totals, "total: 6 entries, %llu bytes of content, %llu bytes of tar, payload %zu bytes, ratio %.2f\n",
                static_cast<unsigned long long>(plistSize + 3 + 13), static_cast<unsigned long long>(tarSize),
                payload.size(), static_cast<double>(tarSize) / static_cast<double>(payload.size()));
  EXPECT_EQ(text.standardOutput,
            "directory    -            0  Example.app/\n"
            "directory    -            0  Example.app/Contents/\n" + std::string(line) +
            "directory    -            0  Example.app/Contents/MacOS/\n"
            "file      0750            3  Example.app/Contents/MacOS/Example\n"
            "symlink      -           13  Example.app/Contents/Run \"me\" -> MacOS/Example\n" + totals);
  EXPECT_EQ(text.standardError, "");

  LauncherRun human = tool({"list", "-H", output.string()});
  EXPECT_EQ(human.exitStatus, 0) << human.standardError;
  EXPECT_NE(human.standardOutput.find("file      0750          3 B  Example.app/Contents/MacOS/Example\n"),
            std::string::npos)
      << human.standardOutput;
  // The same totals in readable units: 5632 bytes of tar are 5.5 KiB, while amounts below 1024
  // stay in plain bytes.
  std::snprintf(totals, sizeof totals, "total: 6 entries, %llu B of content, 5.5 KiB of tar, payload %zu B, ratio %.2f\n",
                static_cast<unsigned long long>(plistSize + 3 + 13), payload.size(),
                static_cast<double>(tarSize) / static_cast<double>(payload.size()));
  EXPECT_TRUE(human.standardOutput.ends_with(totals)) << human.standardOutput;

  LauncherRun quiet = tool({"list", "-q", output.string()});
  EXPECT_EQ(quiet.exitStatus, 0) << quiet.standardError;
  // Quiet listing keeps the entries and drops the last line alone. The search runs from the end,
  // so an entry whose name held the word total could not cut the text short.
  EXPECT_EQ(quiet.standardOutput, text.standardOutput.substr(0, text.standardOutput.rfind("total: ")));
}

TEST_F(PackTool, ListJsonIsOneObjectWithThePayloadsFrames) {
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  std::string payload = readFile(output / "Contents/Resources/Example.tar.zst");
  ZSTD_frameHeader header = libzstdFrameHeader(payload);

  LauncherRun run = tool({"list", "--json", output.string()});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  JsonValue document = testing::parseJson(run.standardOutput);
  // The keys are compared as a list, so their order is part of what the test fixes, not just their
  // presence.
  EXPECT_EQ(document.keys(), (std::vector<std::string>{"payload", "entries"}));
  const JsonValue& frames = document["payload"];
  EXPECT_EQ(frames.keys(), (std::vector<std::string>{"compressed_size", "frames", "skippable_frames", "window_size",
                                                     "content_size", "checksums"}));
  EXPECT_EQ(frames["compressed_size"].number, static_cast<double>(payload.size()));
  EXPECT_EQ(frames["frames"].number, 1);
  EXPECT_EQ(frames["skippable_frames"].number, 0);
  // Window and content size are held against libzstd's own reading of the same bytes, so the test
  // does not depend on numbers that another level or input would change.
  EXPECT_EQ(frames["window_size"].number, static_cast<double>(header.windowSize));
  EXPECT_EQ(frames["content_size"].number, static_cast<double>(header.frameContentSize));
  EXPECT_TRUE(frames["checksums"].boolean);

  const auto& entries = document["entries"].items;
  // The app from makeApp has seven folders, three files and two links, the top folder included.
  // The fixed indexes below rely on this count and on entries sorted by name, each folder just
  // before its contents.
  ASSERT_EQ(entries.size(), 12u);
  for (const JsonValue& entry : entries) {
    EXPECT_EQ(entry.keys(), (std::vector<std::string>{"kind", "mode", "size", "name", "target"}));
  }
  EXPECT_EQ(entries[0]["kind"].text, "directory");
  EXPECT_EQ(entries[0]["name"].text, "Example.app/");
  EXPECT_TRUE(entries[0]["mode"].isNull());
  const JsonValue& link = entries[4];  // Lib.framework/Lib, before Versions/
  EXPECT_EQ(link["name"].text, "Example.app/Contents/Frameworks/Lib.framework/Lib");
  EXPECT_EQ(link["kind"].text, "symlink");
  EXPECT_EQ(link["target"].text, "Versions/Current/Lib");
  // A link's size is the length of its target: Versions/Current/Lib has 20 bytes.
  EXPECT_EQ(link["size"].number, 20);
  // The last entry, because MacOS sorts after Frameworks and Info.plist.
  const JsonValue& executable = entries[11];
  EXPECT_EQ(executable["name"].text, "Example.app/Contents/MacOS/Example");
  EXPECT_EQ(executable["mode"].text, "0755");
  EXPECT_TRUE(executable["target"].isNull());
}

TEST_F(PackTool, NamesCannotPassForOtherNamesOrLines) {
  struct Case {
    std::string name;                 // below Contents/Resources
    std::string listed;               // as the text listing shows it
    std::optional<std::string> json;  // the JSON name; none: given as name_base64
  };
  // The last two cases belong together. One name holds the single byte e9, the other the four
  // characters backslash, x, e and 9. Doubling every real backslash keeps their listed forms
  // apart, and the line break case must not be able to fake a second line.
  const Case cases[] = {
      {"new\nline", "new\\nline", "new\nline"},
      {"back\\slash", "back\\\\slash", "back\\slash"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"caf\xe9", "caf\\xe9", std::nullopt},
      {"caf\\xe9", "caf\\\\xe9", "caf\\xe9"},
  };
  makeApp(source);
  for (const Case& c : cases) writeFile(source / "Contents/Resources" / c.name, "x");
  fs::create_symlink(std::string("to\xff"), source / "Contents/Resources/link");
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  const std::string prefix = "Example.app/Contents/Resources/";

  LauncherRun text = tool({"list", output.string()});
  ASSERT_EQ(text.exitStatus, 0) << text.standardError;
  std::vector<std::string> lines = testing::linesOf(text.standardOutput);
  // Comes to 20 lines: 12 for the app, one for Resources, five names, one link and the totals. A
  // name that broke its line would raise the count.
  EXPECT_EQ(lines.size(), 12u + 1 + std::size(cases) + 1 + 1);  // the app, Resources/, the names, the link, totals
  for (const Case& c : cases) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "file      0644            1  " + prefix + c.listed), lines.end())
        << c.listed;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "symlink      -            3  " + prefix + "link -> to\\xff"),
            lines.end());

  LauncherRun json = tool({"list", "--json", output.string()});
  ASSERT_EQ(json.exitStatus, 0) << json.standardError;
  EXPECT_TRUE(pack::isWellFormedUtf8(json.standardOutput));
  // The base64: prefix in front of encoded names keeps them from meeting a plain name with the
  // same text.
  std::map<std::string, JsonValue> byName;  // exact bytes, from name or name_base64
  JsonValue document = testing::parseJson(json.standardOutput);
  for (const JsonValue& entry : document["entries"].items) {
    std::string key = entry["name"].isNull() ? "base64:" + entry["name_base64"].text : entry["name"].text;
    // Inserting fails when the key is already there, so this catches two different files that the
    // JSON output shows under one name.
    EXPECT_TRUE(byName.emplace(key, entry).second) << key;
  }
  for (const Case& c : cases) {
    // Builds the key in the same way as above. The encoding covers the whole path in the archive,
    // prefix included, and not just the part that is not valid UTF-8.
    std::string key = c.json ? prefix + *c.json : "base64:" + pack::base64(prefix + c.name);
    EXPECT_TRUE(byName.count(key)) << key;
  }
  ASSERT_TRUE(byName.count(prefix + "link"));
  const JsonValue& link = byName[prefix + "link"];
  EXPECT_TRUE(link["target"].isNull());
  EXPECT_EQ(link["target_base64"].text, pack::base64("to\xff"));
}

TEST_F(PackTool, ModesThatWillNotArriveAreWarnedAboutOncePerKind) {
  makeApp(source);
  // Whatever the umask the test runs under, only the modes set below are odd.
  ASSERT_EQ(::chmod(source.c_str(), 0755), 0);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    // Links are skipped because chmod follows them and would change the target instead.
    if (entry.is_symlink()) continue;
    ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
  }
  // Has to come after the loop above, which would otherwise reset it to 0644. The leading 4 is the
  // setuid bit, the one that cannot travel in the archive.
  ASSERT_EQ(::chmod((source / "Contents/MacOS/Example").c_str(), 04755), 0);
  // Seven folders are two more than the five that a warning names, so the shortened ending with 2
  // more is covered as well.
  for (int i = 0; i < 7; ++i) {
    fs::path folder = source / "Contents/Resources" / ("private" + std::to_string(i));
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
  writeMode(source / "Contents/Resources/shared", "x", 0664);
  LauncherRun run = pack(source, output);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  std::vector<std::string> warnings;
  for (const std::string& line : testing::linesOf(run.standardError)) {
    // Whether a warning about the launcher appears depends on the format of the launcher built on
    // this machine, so such lines are set aside before the exact comparison.
    if (line.find("warning: ") != std::string::npos && line.find("the launcher is") == std::string::npos) {
      warnings.push_back(line);
    }
  }
  std::string resources = (source / "Contents/Resources/").string();
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "harrowmint-pack: warning: setuid, setgid or sticky bit on 1 entry: the archive carries only the "
                "permission bits, so they are dropped: " + (source / "Contents/MacOS/Example").string() + " (4755)",
                "harrowmint-pack: warning: folder mode other than 0755 on 7 entries: a first start makes every "
                "folder 0755: " + resources + "private0 (0700), " + resources + "private1 (0700), " + resources +
                    "private2 (0700), " + resources + "private3 (0700), " + resources + "private4 (0700) and 2 more",
                "harrowmint-pack: warning: group or other write permission on 1 entry: a first start creates files "
                "under the user's umask, which clears it at the usual 022: " + resources + "shared (0664)"}));
}

// A universal launcher as lipo lays one out: the header, then a thin arm64
// and a thin x86_64 slice at 16 KiB boundaries.
std::string fakeUniversalLauncher() {
  // Writes a number as four bytes, highest first, the order a universal header uses on every
  // machine: 0x4000 becomes 00 00 40 00.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string bytes = be32(0xcafebabe) + be32(2);
  // The x86_64 slice stands first, at 0x4000, and the arm64 slice follows at 0x8000. The last
  // field is the alignment as a power of two: 1 << 14 is 0x4000.
  bytes += be32(0x01000007) + be32(3) + be32(0x4000) + be32(0x4000) + be32(14);
  bytes += be32(0x0100000c) + be32(0) + be32(0x8000) + be32(0x4000) + be32(14);
  // Fills up to the first slice, so that it begins exactly at the offset the header gives. With
  // two slices of 0x4000 bytes the file comes to 0xc000 bytes.
  bytes.resize(0x4000, '\0');
  // The lengths are given because the bytes contain zeros, at which a string built from a plain
  // literal would end.
  std::string thinX86("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8), thinArm("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8);
  bytes += thinX86 + std::string(0x4000 - 8, '\0') + thinArm + std::string(0x4000 - 8, '\0');
  return bytes;
}

TEST_F(PackTool, LauncherIsNamedByItsFormat) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> options;
    std::string named;  // the launcher line of pack and verify
    bool warned;        // the bundle will not start on macOS
  };
  // A Java class file begins with the same four bytes as a universal binary, so the tool has to
  // look further than those. In the ELF case the literal is split because the E after \x7f would
  // otherwise be read as another hexadecimal digit.
  const Case cases[] = {
      {"universal Mach-O", fakeUniversalLauncher(), {}, "launcher: Mach-O universal (arm64, x86_64)", false},
      {"universal Mach-O, --strict", fakeUniversalLauncher(), {"--strict"},
       "launcher: Mach-O universal (arm64, x86_64)", false},
      {"ELF", std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(120, '\0'), {}, "launcher: ELF (not Mach-O)",
       true},
      {"Java class file", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x37", 8) + std::string(64, '\x01'), {},
       "launcher: not Mach-O", true},
  };
  makeApp(source);
  fs::path launcher = work / "launcher";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The launcher is rewritten in place for each case, and --force lets each pack replace the
    // bundle of the case before.
    writeMode(launcher, c.bytes, 0755);
    std::vector<std::string> options = {"--force", "--launcher", launcher.string()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    LauncherRun packed = pack(source, output, options);
    ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
    LauncherRun verified = tool({"verify", output.string()});
    EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
    // Pack and verify must agree: both print the same launcher line, and both warn, or neither
    // does.
    for (const LauncherRun* run : {&packed, &verified}) {
      EXPECT_NE(run->standardOutput.find(c.named + "\n"), std::string::npos) << run->standardOutput;
      EXPECT_EQ(run->standardError.find("so the bundle will not start on macOS") != std::string::npos, c.warned)
          << run->standardError;
    }
  }
}

TEST_F(PackTool, QuietLeavesOnlyProblems) {
  makeApp(source);
  fs::create_symlink("/usr/lib", source / "Contents/abs");
  // Both spellings are tried on the same output, which is why --force is needed from the second
  // round on.
  for (const char* quiet : {"-q", "--quiet"}) {
    LauncherRun packed = pack(source, output, {quiet, "--force"});
    EXPECT_EQ(packed.exitStatus, 0) << packed.standardError;
    EXPECT_EQ(packed.standardOutput, "");
    EXPECT_NE(packed.standardError.find("symbolic link to /usr/lib is absolute"), std::string::npos);
    LauncherRun verified = tool({"verify", output.string(), quiet});
    EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
    EXPECT_EQ(verified.standardOutput, "");
  }
  // Overwrites the good payload, so that the next run shows that quiet silences success and not
  // errors.
  writeFile(output / "Contents/Resources/Example.tar.zst", "junk");
  LauncherRun broken = tool({"verify", "-q", output.string()});
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_NE(broken.standardError.find("error: MalformedFrame"), std::string::npos) << broken.standardError;
}

TEST_F(PackTool, VersionNamesTheToolTheLauncherAndLibzstd) {
  LauncherRun run = tool({"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  // The whole output is compared. The libzstd line holds as long as the tool and this test are
  // linked against the same libzstd version.
  EXPECT_EQ(run.standardOutput, "harrowmint-pack " + std::string(pack::kPackToolVersion) +
                                    "\nlauncher: Harrowmint self-extractor v" + std::string(pack::kLauncherVersion) +
                                    "\nlibzstd " + ZSTD_versionString() + "\n");
  // The version given is the one the launcher built beside the tool prints.
  std::string banner = "Harrowmint self-extractor v" + std::string(pack::kLauncherVersion) + " starting...";
  // Searches the launcher's file for the banner instead of running it, which works while the
  // banner is stored as one unbroken string.
  EXPECT_NE(readFile(LAUNCHER_PATH).find(banner), std::string::npos);
}

TEST_F(PackTool, VerifyJudgesWithTheLaunchersStages) {
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  LauncherRun good = tool({"verify", output.string()});
  EXPECT_EQ(good.exitStatus, 0) << good.standardError;
  EXPECT_NE(good.standardOutput.find("verify: a first start of " + output.string() + " would succeed"),
            std::string::npos)
      << good.standardOutput;

  struct Case {
    const char* what;
    std::string payload;
    std::string expected;
    // This field and the next have defaults, so a case states them only when the payload's name or
    // the plist is what is wrong.
    std::string payloadName = "Example.tar.zst";
    std::string plist;  // empty: the shipped bundle's own
  };
  // The archives of this tool keep the target as the entry's data, so a link whose size is 0 has
  // no target for the launcher, whatever its header field says.
  testing::TarBuilder standardLink;  // what a standard tar writes: target in the link-name field, size 0
  standardLink.directory("Example.app/")
      .raw(testing::tarHeader({.name = "Example.app/Current", .typeFlag = '2', .linkName = "A"}))
      .end();
  testing::TarBuilder twoBundles;
  twoBundles.directory("Example.app/").directory("Other.app/").end();
  testing::TarBuilder backup;
  backup.directory("backup.app/").end();
  testing::TarBuilder hardLink;
  hardLink.directory("Example.app/").raw(testing::tarHeader({.name = "Example.app/h", .typeFlag = '1'})).end();
  // Builds a minimal tar of an app in memory. With an empty executable name the MacOS folder is
  // left out altogether, which gives an app whose plist names a file that is not there.
  auto app = [](const std::string& top, const std::string& executable, uint32_t mode) {
    testing::TarBuilder tar;
    tar.directory(top + "/").directory(top + "/Contents/").file(top + "/Contents/Info.plist",
                                                               plist("com.example.app", "Example", "Example"));
    if (!executable.empty()) tar.directory(top + "/Contents/MacOS/").file(top + "/Contents/MacOS/" + executable, "run", mode);
    return tar.end().bytes();
  };
  // A link over a folder that holds a file: the launcher cannot make it and
  // warns, and verify reports the warning as the launcher words it.
  testing::TarBuilder linkOverFolder;
  linkOverFolder.directory("Example.app/").directory("Example.app/d/").file("Example.app/d/f", "x")
      .symlink("Example.app/d", "t").end();
  testing::TarBuilder fileBundle;
  fileBundle.file("Example.app", "not a folder").end();
  // Stored blocks with the checksum of the undamaged archive: only the
  // checksum tells that one byte was flipped.
  const std::string whole = app("Example.app", "Example", 0755);
  std::string damaged = whole;
  // Changes one letter without changing the length, so the tar headers and sizes all stay valid.
  // The first match is in the executable's content, since nothing earlier in the archive contains
  // run.
  damaged[damaged.find("run")] = 'R';
  const std::string stored = testing::zstdCompress(whole, {.checksum = true});
  // The last four bytes of a frame with a checksum are that checksum. Here they were computed over
  // the undamaged archive and are put behind the damaged one.
  const std::string flipped = testing::zstdFrameHeader(0x04, "\x88") + testing::zstdRawBlock(damaged, true) +
                              stored.substr(stored.size() - 4);
  // A payload with nothing wrong in it, for the cases where the trouble lies in its file name or
  // in the bundle's plist.
  const std::string wholePayload = testing::zstdCompress(whole);
  const Case cases[] = {
      {"link without data", testing::zstdCompress(standardLink.bytes()), "Example.app/Current: symbolic link with no target"},
      {"two bundles", testing::zstdCompress(twoBundles.bytes()), "2 top-level entries"},
      {"backup.app", testing::zstdCompress(backup.bytes()), "named backup.app"},
      {"Backup.app in another case", testing::zstdCompress(app("Backup.app", "Example", 0755)), "named Backup.app"},
      {"hard link", testing::zstdCompress(hardLink.bytes()), "error: TarUnsupportedFileType"},
      {"not zstd", "junk", "error: MalformedFrame"},
      {"a flipped byte in a stored block", flipped, "error: ChecksumFailure"},
      {"a link the launcher cannot make", testing::zstdCompress(linkOverFolder.bytes()),
       "the launcher warns while unpacking:\n  Warning: Could not create symlink Example.app/d -> t: "
       "error.PathAlreadyExists"},
      {"an installed app without its executable", testing::zstdCompress(app("Example.app", "", 0)),
       "Contents/MacOS/Example (CFBundleExecutable) is missing"},
      {"an executable without execute permission", testing::zstdCompress(app("Example.app", "Example", 0644)),
       "Contents/MacOS/Example (CFBundleExecutable) has no execute permission"},
      {"a top-level .app that is a file", testing::zstdCompress(fileBundle.bytes()), "Example.app is not a folder"},
      {"a payload named *.app.zst", wholePayload, "a payload named *.app.zst decompresses to a tar file named like a bundle",
       "Example.app.zst"},
      {"an identifier with a .. component", wholePayload, "CFBundleIdentifier \"../../victim\" holds a \"..\" component",
       "Example.tar.zst", plist("../../victim", "Example", "Example")},
      {"a name with a .. component", wholePayload, "CFBundleName \"a/../../b\" holds a \"..\" component",
       "Example.tar.zst", plist("com.example.app", "a/../../b", "Example")},
  };
  // Read before the loop, which overwrites the file on every round.
  const std::string shippedPlist = readFile(output / "Contents/Info.plist");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the whole folder instead of overwriting one file, because one case uses another
    // payload name and would leave two payloads side by side.
    fs::remove_all(output / "Contents/Resources");
    writeFile(output / "Contents/Resources" / c.payloadName, c.payload);
    writeFile(output / "Contents/Info.plist", c.plist.empty() ? shippedPlist : c.plist);
    LauncherRun run = tool({"verify", output.string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
  }
  // list reads the payload with the same stage.
  writeFile(output / "Contents/Resources/Example.tar.zst", flipped);
  LauncherRun listed = tool({"list", output.string()});
  EXPECT_EQ(listed.exitStatus, 1);
  EXPECT_NE(listed.standardError.find("ChecksumFailure"), std::string::npos) << listed.standardError;
  // The same stored frame with its own checksum passes.
  fs::remove_all(output / "Contents/Resources");
  // The last case left its own plist in the bundle. Without this the check below would fail on the
  // name and say nothing about the payload.
  writeFile(output / "Contents/Info.plist", shippedPlist);
  writeFile(output / "Contents/Resources/Example.tar.zst",
            testing::zstdFrameHeader(0x04, "\x88") + testing::zstdRawBlock(whole, true) + stored.substr(stored.size() - 4));
  // The counterpart to the flipped byte: the same hand-made frame around the undamaged archive is
  // accepted, so the earlier failure came from that byte and not from the way the frame was built.
  LauncherRun stillGood = tool({"verify", output.string()});
  EXPECT_EQ(stillGood.exitStatus, 0) << stillGood.standardError;
}

// Name, kind, mode (files), content and link target of every entry below
// root; links are never followed.
void describeTree(const fs::path& root, const fs::path& folder, std::map<std::string, std::string>& tree) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    // lstat describes a link itself where stat would describe its target. As links are handled
    // first, the recursion cannot leave the tree or run in a circle.
    struct stat status;
    ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
    // Names are relative to the root, so two trees in different places can be compared.
    std::string name = entry.path().lexically_relative(root).string();
    if (S_ISLNK(status.st_mode)) {
      tree[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (S_ISDIR(status.st_mode)) {
      // Folder modes are left out, because a first start makes every folder 0755 whatever the
      // source had.
      tree[name] = "dir";
      describeTree(root, entry.path(), tree);
    } else {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
      std::string content = readFile(entry.path());
      // Content is kept as its size and a hash, so megabytes of data do not sit in the map. The
      // 18-byte script from makeApp becomes file 0755 18 and the hash, which is comparable only
      // within one run of the test program.
      tree[name] = std::string("file ") + mode + " " + std::to_string(content.size()) + " " +
                   std::to_string(std::hash<std::string>{}(content));
    }
  }
}

// The recursive form has to return void, as ASSERT requires, so it fills a map given by reference
// and this one hands the map back.
std::map<std::string, std::string> describeTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  describeTree(root, root, tree);
  return tree;
}

// The entries that differ, for a readable failure.
std::vector<std::string> differences(const std::map<std::string, std::string>& got,
                                     const std::map<std::string, std::string>& want) {
  // An empty result means equal trees. One pass over the wanted entries finds missing and changed
  // ones, and a second over the actual ones finds extras. Names, descriptions and the number of
  // lines are cut, so a wholly different tree still gives a short message.
  std::vector<std::string> out;
  for (const auto& [name, what] : want) {
    auto it = got.find(name);
    if (it == got.end()) out.push_back("missing " + name.substr(0, 80));
    else if (it->second != what) out.push_back(name.substr(0, 80) + ": " + it->second.substr(0, 60) + " instead of " + what.substr(0, 60));
  }
  for (const auto& [name, what] : got) {
    if (!want.count(name)) out.push_back("extra " + name.substr(0, 80));
  }
  if (out.size() > 20) out.resize(20);
  return out;
}

class RoundTrip : public PackTool {
 protected:
  // Packs source into the sandbox's bundle and runs the launcher's first start.
  void firstStartEqualsSource() {
    sandbox.writeStandardInfoPlist();  // the sandbox's bundle, which the pack replaces
    LauncherRun packed = pack(source, sandbox.bundle(), {"--force"});
    ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
    // Checked before the launcher runs, because the first start puts the unpacked app in the
    // bundle's place and there is no payload left to verify there.
    ASSERT_EQ(tool({"verify", sandbox.bundle().string()}).exitStatus, 0);
    sandbox.installRecordingOpen();
    LauncherRun run = sandbox.run();
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError.find("Warning"), std::string::npos) << run.standardError;
    auto want = describeTree(source);
    EXPECT_EQ(differences(describeTree(sandbox.bundle()), want), std::vector<std::string>{});
    // Keeps two almost empty trees from passing as equal. The app from makeApp has 11 entries
    // below its root, so a test that calls this must add at least ten more.
    EXPECT_GT(want.size(), 20u);
  }
};

TEST_F(RoundTrip, RealisticAppComesBackAsItWas) {
  makeApp(source);
  fs::path framework = source / "Contents/Frameworks/Lib.framework";
  fs::create_directories(framework / "Versions/A/Resources");
  writeFile(framework / "Versions/A/Resources/Info.plist", "<plist/>");
  fs::create_symlink("Versions/Current/Resources", framework / "Resources");
  fs::create_directories(source / "Contents/Resources/Empty");
  // None of these modes has write permission for group or others, so the usual umask of 022 takes
  // nothing away when the launcher creates the files, and they can be expected back unchanged.
  for (auto [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"ro.txt", 0444}, {"private", 0600}, {"tool", 0700}, {"script", 0555}, {"plain", 0644}}) {
    writeMode(source / "Contents/Resources" / name, "content of " + name, mode);
  }
  // A few MB that do not compress away, in pieces of awkward sizes.
  std::string noise;
  uint64_t state = 88172645463325252ull;
  // 3000000 is not a multiple of 512: after 5859 full blocks 192 bytes remain, so the last block
  // has to be padded and the padding removed again.
  for (int i = 0; i < 3'000'000; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    noise.push_back(static_cast<char>(state));
  }
  writeFile(source / "Contents/Resources/noise.bin", noise);
  // The sizes 1, 512 and 0 are the edges of block padding: a nearly empty block, an exactly full
  // one that needs no padding, and no data block at all.
  writeFile(source / "Contents/Resources/one", "1");
  writeFile(source / "Contents/Resources/block", std::string(512, 'b'));
  writeFile(source / "Contents/Resources/empty", "");
  // Names at the limits: a 100-byte last component, and a full name of 256
  // bytes that only fits as a 155-byte prefix and a 100-byte name.
  std::string dir = "Contents/Resources/" + std::string(60, 'q') + "/" + std::string(63, 'r');
  // The parts are 12 bytes for Example.app/, 19 for Contents/Resources/, then 60, a slash and 63.
  // A slash and the 100-byte file name below bring the whole to 256.
  ASSERT_EQ(("Example.app/" + dir).size(), 155u);
  fs::create_directories(source / dir);
  writeFile(source / dir / std::string(100, 'n'), "at the limit");
  writeFile(source / "Contents/Resources" / std::string(100, 'h'), "hundred");
  // 1020 letters and the three bytes of /up make 1023, one less than the target length that the
  // refusal cases reject. The target does not exist, so the link also shows that dangling links
  // survive.
  fs::create_symlink(std::string(1023 - 3, 'x') + "/up", source / "Contents/Resources/longlink");
  firstStartEqualsSource();
}

// The workers share the payload in pieces fixed by its size alone, so any
// number of them (one included) gives the same bytes, and the launcher
// unpacks them.
TEST_F(RoundTrip, PayloadBytesDoNotDependOnTheThreads) {
  makeApp(source);
  std::string text;
  // A fixed start value makes the text the same on every run. The words are picked from the higher
  // bits of the state, as the low bits of such a generator repeat quickly.
  uint64_t state = 1;
  static const char* const kWords[] = {"bundle ", "payload ", "Contents/", "\n", "framework ", "plist ", "0x1F "};
  // 13 << 18 is 3407872 bytes, or 3.25 MiB; the last word may carry the text slightly past that.
  while (text.size() < (13u << 18)) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += kWords[(state >> 33) % 7];
    if ((state >> 20) % 5 == 0) text += std::to_string(state >> 50);
  }
  writeFile(source / "Contents/Resources/text", text);
  // With a single job the number of threads could make no difference and the comparison below
  // would prove nothing. If the job size ever grows, the text has to grow with it.
  ASSERT_GE(text.size() / pack::payloadJobSplit(text.size(), 19, true).jobBytes, 3u) << "the payload should span several jobs";
  // Overlapping slices, 5000 bytes each and 977 apart, so the archive also repeats data that lies
  // far back in the large file.
  for (int i = 0; i < 30; ++i) writeFile(source / "Contents/Resources" / ("part" + std::to_string(i)), text.substr(i * 977, 5000));

  std::vector<std::string> payloads;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--threads", "1"}, {"--threads", "4"}, {}, {"--threads=0"}}) {
    // Numbered by the payloads gathered so far, Packed0.app to Packed3.app, so no pack needs
    // --force.
    fs::path packed = work / ("Packed" + std::to_string(payloads.size()) + ".app");
    LauncherRun run = pack(source, packed, options);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    // A tool that fell back to one thread would give equal bytes for every option without testing
    // anything.
    EXPECT_EQ(run.standardError.find("has no threads"), std::string::npos) << run.standardError;
    payloads.push_back(readFile(packed / "Contents/Resources/Example.tar.zst"));
    // Compared inside EXPECT_TRUE so that a failure prints the thread option and not megabytes of
    // binary data.
    EXPECT_TRUE(payloads.back() == payloads.front()) << (options.empty() ? "default" : options.back()) << " threads";
  }
  LauncherRun plain = pack(source, work / "Plain.app", {"--no-long", "--threads", "3"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  // Shows that the comparison can fail: an option that does affect compression must change the
  // payload.
  EXPECT_FALSE(readFile(work / "Plain.app/Contents/Resources/Example.tar.zst") == payloads.front());

  firstStartEqualsSource();
  // After the first start the shipped bundle lies in the workspace as backup.app with its payload
  // untouched. This was yet another pack, so its equality also covers the one the launcher
  // unpacked.
  EXPECT_TRUE(readFile(sandbox.workspace() / "backup.app/Contents/Resources/Example.tar.zst") == payloads.front());
}

// A libzstd without threads compresses on one thread into other bytes; the
// tool says so, and the payload is still one the launcher unpacks.
TEST_F(RoundTrip, WithoutThreadsTheToolSaysSo) {
  makeApp(source);
  // Over several of the workers' pieces, where their bytes part from one thread's.
  std::string data;
  // 5 << 19 is 2621440 bytes, or 2.5 MiB, of numbered lines that repeat after 7919.
  for (int i = 0; data.size() < (5u << 19); ++i) data += "line " + std::to_string(i % 7919) + "\n";
  writeFile(source / "Contents/Resources/data", data);
  RunOptions options;
  // This is another build of the tool, so the fixture's helper, which runs the usual one, cannot
  // be used and the options are filled in here.
  options.executable = PACK_TOOL_LAUNCHER_ZSTD_PATH;
  options.arguments = {"pack", source.string(), (work / "Single.app").string(), "--threads", "4",
                       "--launcher", LAUNCHER_PATH};
  LauncherRun run = sandbox.run(options);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  // Whether that libzstd has threads is known only from the tool's own message, so the decision to
  // skip comes after the run.
  if (run.standardError.find("no threads") == std::string::npos) {
    GTEST_SKIP() << "the static libzstd on this machine has threads";
  }
  EXPECT_NE(run.standardError.find("harrowmint-pack: warning: this libzstd has no threads: compressing on one "
                                   "thread"),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(tool({"verify", (work / "Single.app").string()}).exitStatus, 0);
  ASSERT_EQ(pack(source, work / "Threaded.app").exitStatus, 0);
  // Different bytes are expected and allowed here: the promise of equal payloads covers thread
  // counts in a libzstd that has threads, not one without.
  EXPECT_FALSE(readFile(work / "Single.app/Contents/Resources/Example.tar.zst") ==
               readFile(work / "Threaded.app/Contents/Resources/Example.tar.zst"));
}

TEST_F(RoundTrip, SystemLibraryFolder) {
  const fs::path real = "/usr/share/zoneinfo";
  if (!fs::is_directory(real)) GTEST_SKIP() << real << " is not on this machine";
  makeApp(source);
  // makeApp creates no Resources folder, and cp needs the parent of its target to exist.
  fs::create_directories(source / "Contents/Resources");
  // The -a option copies links as links and keeps the modes, so the copy is as varied as the real
  // folder.
  std::string copy = "cp -a " + real.string() + " '" + (source / "Contents/Resources/zoneinfo").string() + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  size_t links = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source / "Contents/Resources/zoneinfo")) {
    links += entry.is_symlink();
  }
  // Should a system ship this folder without links, the test fails here instead of passing without
  // having tried them.
  ASSERT_GT(links, 10u) << "the copy should hold real symbolic links";
  firstStartEqualsSource();
}

}  // namespace
}  // namespace harrowmint
