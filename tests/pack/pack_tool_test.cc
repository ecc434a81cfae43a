// The built harrowmint-pack as its users meet it: refusals, determinism,
// --force, list and verify, and the round trip through the launcher's own
// first start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pack/payload_compressor.h"
#include "support/bundle_sandbox.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::BundleSandbox;
using testing::LauncherRun;
using testing::readFile;
using testing::RunOptions;
using testing::TempDir;
using testing::writeFile;

std::string plist(const std::string& identifier, const std::string& name, const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
         "\t<key>CFBundleName</key>\n\t<string>" + name + "</string>\n</dict>\n</plist>\n";
}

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
  fs::create_directory_symlink("A", app / "Contents/Frameworks/Lib.framework/Versions/Current");
  fs::create_symlink("Versions/Current/Lib", app / "Contents/Frameworks/Lib.framework/Lib");
}

class PackTool : public ::testing::Test {
 protected:
  LauncherRun tool(std::vector<std::string> arguments) {
    RunOptions options;
    options.executable = PACK_TOOL_PATH;
    options.arguments = std::move(arguments);
    return sandbox.run(options);
  }
  LauncherRun pack(const fs::path& sourceApp, const fs::path& outputApp, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"pack", sourceApp.string(), outputApp.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return tool(arguments);
  }
  // Everything in folder other than the named entries, hidden ones included.
  static std::vector<std::string> leftovers(const fs::path& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) names.push_back(name);
    }
    return names;
  }

  BundleSandbox sandbox;
  TempDir work;
  fs::path source = work / "Example.app";
  fs::path output = work / "Shipped.app";
};

TEST_F(PackTool, RefusalsNameThePathAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::string> options;
    std::string expected;  // in standard error
  };
  const std::string deep = "Contents/" + std::string(100, 'd') + "/" + std::string(100, 'e');
  const Case cases[] = {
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
         writeFile(app / "Contents/Info.plist",
                   "<plist><dict><key>CFBundleExecutable</key><string>Example</string>"
                   "<key>CFBundleIdentifier</key><string>com.example.app</string></dict></plist>");
       },
       {}, "the launcher finds no value for CFBundleName"},
      {"existing output without --force", [this](const fs::path&) { fs::create_directory(output); },
       {}, "Shipped.app: already exists; add --force to replace it"},
      {"missing launcher", [](const fs::path&) {}, {"--launcher", "/nonexistent/launcher"},
       "/nonexistent/launcher: no launcher there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(source);
    fs::remove_all(output);
    makeApp(source);
    c.spoil(source);
    bool outputExisted = fs::exists(output);
    LauncherRun run = pack(source, output, c.options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("harrowmint-pack: error: nothing was written"), std::string::npos);
    EXPECT_EQ(run.standardOutput.find("packed"), std::string::npos);
    if (outputExisted) {
      EXPECT_TRUE(fs::is_empty(output));
    } else {
      EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_EQ(leftovers(work.path(), {"Example.app", "Shipped.app"}), std::vector<std::string>{});
  }
}

TEST_F(PackTool, SourceNamesTheLauncherCannotShip) {
  for (const char* name : {"backup.app", "Example"}) {
    fs::path odd = work / name;
    makeApp(odd);
    LauncherRun run = pack(odd, output);
    EXPECT_EQ(run.exitStatus, 1) << name;
    EXPECT_FALSE(fs::exists(output)) << name;
  }
}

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
  EXPECT_TRUE(fs::is_symlink(source / "Contents/abs"));
}

TEST_F(PackTool, SameInputGivesTheSamePayload) {
  makeApp(source);
  writeFile(source / "Contents/Resources/data", std::string(300000, 'x') + "tail");
  fs::path second = work / "Second.app";
  ASSERT_EQ(pack(source, output, {"--threads", "1"}).exitStatus, 0);
  // Other times, another worker count: still the same bytes.
  ASSERT_EQ(::chmod(source.c_str(), 0755), 0);
  fs::last_write_time(source / "Contents/Resources/data", fs::file_time_type::clock::now() - std::chrono::hours(5));
  ASSERT_EQ(pack(source, second, {"--threads=4"}).exitStatus, 0);
  std::string first = readFile(output / "Contents/Resources/Example.tar.zst");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, readFile(second / "Contents/Resources/Example.tar.zst"));
  EXPECT_EQ(readFile(output / "Contents/MacOS/Example"), readFile(LAUNCHER_PATH));
  EXPECT_EQ(readFile(output / "Contents/Info.plist"), readFile(source / "Contents/Info.plist"));
}

TEST_F(PackTool, ForceReplacesAnExistingOutput) {
  makeApp(source);
  fs::create_directories(output / "Contents/Resources");
  writeFile(output / "Contents/Resources/Old.tar.zst", "old");
  LauncherRun run = pack(source, output, {"--force"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_FALSE(fs::exists(output / "Contents/Resources/Old.tar.zst"));
  EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
  EXPECT_EQ(leftovers(work.path(), {"Example.app", "Shipped.app"}), std::vector<std::string>{});
}

TEST_F(PackTool, ListShowsWhatTheReaderSees) {
  fs::create_directories(source / "Contents/MacOS");
  writeFile(source / "Contents/Info.plist", plist("com.example.app", "Example", "Example"));
  writeMode(source / "Contents/MacOS/Example", "run", 0750);
  fs::create_symlink("MacOS/Example", source / "Contents/Run \"me\"");
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  std::string plistSize = std::to_string(fs::file_size(source / "Contents/Info.plist"));

  LauncherRun text = tool({"list", output.string()});
  EXPECT_EQ(text.exitStatus, 0) << text.standardError;
  char line[128];
  std::snprintf(line, sizeof line, "file      0644 %12s  Example.app/Contents/Info.plist\n", plistSize.c_str());
  EXPECT_EQ(text.standardOutput,
            "directory    -            0  Example.app/\n"
            "directory    -            0  Example.app/Contents/\n" + std::string(line) +
            "directory    -            0  Example.app/Contents/MacOS/\n"
            "file      0750            3  Example.app/Contents/MacOS/Example\n"
            "symlink      -           13  Example.app/Contents/Run \"me\" -> MacOS/Example\n");
  EXPECT_EQ(text.standardError, "");

  LauncherRun json = tool({"list", (output / "Contents/Resources/Example.tar.zst").string(), "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.standardError;
  EXPECT_EQ(json.standardOutput,
            "[\n"
            "  {\"kind\": \"directory\", \"mode\": null, \"size\": 0, \"name\": \"Example.app/\", \"target\": null},\n"
            "  {\"kind\": \"directory\", \"mode\": null, \"size\": 0, \"name\": \"Example.app/Contents/\", \"target\": null},\n"
            "  {\"kind\": \"file\", \"mode\": \"0644\", \"size\": " + plistSize +
            ", \"name\": \"Example.app/Contents/Info.plist\", \"target\": null},\n"
            "  {\"kind\": \"directory\", \"mode\": null, \"size\": 0, \"name\": \"Example.app/Contents/MacOS/\", \"target\": null},\n"
            "  {\"kind\": \"file\", \"mode\": \"0750\", \"size\": 3, \"name\": \"Example.app/Contents/MacOS/Example\", \"target\": null},\n"
            "  {\"kind\": \"symlink\", \"mode\": null, \"size\": 13, \"name\": \"Example.app/Contents/Run \\\"me\\\"\", \"target\": \"MacOS/Example\"}\n"
            "]\n");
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
  };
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
  const Case cases[] = {
      {"link without data", testing::zstdCompress(standardLink.bytes()), "Example.app/Current: symbolic link with no target"},
      {"two bundles", testing::zstdCompress(twoBundles.bytes()), "2 top-level entries"},
      {"backup.app", testing::zstdCompress(backup.bytes()), "named backup.app"},
      {"hard link", testing::zstdCompress(hardLink.bytes()), "error: TarUnsupportedFileType"},
      {"not zstd", "junk", "error: MalformedFrame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(output / "Contents/Resources/Example.tar.zst", c.payload);
    LauncherRun run = tool({"verify", output.string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
  }
}

// Name, kind, mode (files), content and link target of every entry below
// root; links are never followed.
void describeTree(const fs::path& root, const fs::path& folder, std::map<std::string, std::string>& tree) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat status;
    ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
    std::string name = entry.path().lexically_relative(root).string();
    if (S_ISLNK(status.st_mode)) {
      tree[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (S_ISDIR(status.st_mode)) {
      tree[name] = "dir";
      describeTree(root, entry.path(), tree);
    } else {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
      std::string content = readFile(entry.path());
      tree[name] = std::string("file ") + mode + " " + std::to_string(content.size()) + " " +
                   std::to_string(std::hash<std::string>{}(content));
    }
  }
}

std::map<std::string, std::string> describeTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  describeTree(root, root, tree);
  return tree;
}

// The entries that differ, for a readable failure.
std::vector<std::string> differences(const std::map<std::string, std::string>& got,
                                     const std::map<std::string, std::string>& want) {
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
    LauncherRun packed = pack(source, sandbox.bundle(), {"--force"});
    ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
    ASSERT_EQ(tool({"verify", sandbox.bundle().string()}).exitStatus, 0);
    sandbox.installRecordingOpen();
    LauncherRun run = sandbox.run();
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError.find("Warning"), std::string::npos) << run.standardError;
    auto want = describeTree(source);
    EXPECT_EQ(differences(describeTree(sandbox.bundle()), want), std::vector<std::string>{});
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
  for (auto [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"ro.txt", 0444}, {"private", 0600}, {"tool", 0700}, {"script", 0555}, {"plain", 0644}}) {
    writeMode(source / "Contents/Resources" / name, "content of " + name, mode);
  }
  // A few MB that do not compress away, in pieces of awkward sizes.
  std::string noise;
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 3'000'000; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    noise.push_back(static_cast<char>(state));
  }
  writeFile(source / "Contents/Resources/noise.bin", noise);
  writeFile(source / "Contents/Resources/one", "1");
  writeFile(source / "Contents/Resources/block", std::string(512, 'b'));
  writeFile(source / "Contents/Resources/empty", "");
  // Names at the limits: a 100-byte last component, and a full name of 256
  // bytes that only fits as a 155-byte prefix and a 100-byte name.
  std::string dir = "Contents/Resources/" + std::string(60, 'q') + "/" + std::string(63, 'r');
  ASSERT_EQ(("Example.app/" + dir).size(), 155u);
  fs::create_directories(source / dir);
  writeFile(source / dir / std::string(100, 'n'), "at the limit");
  writeFile(source / "Contents/Resources" / std::string(100, 'h'), "hundred");
  fs::create_symlink(std::string(1023 - 3, 'x') + "/up", source / "Contents/Resources/longlink");
  firstStartEqualsSource();
}

// The workers share the payload in pieces fixed by its size alone, so any
// number of them (one included) gives the same bytes, and the launcher
// unpacks them.
TEST_F(RoundTrip, PayloadBytesDoNotDependOnTheThreads) {
  makeApp(source);
  std::string text;
  uint64_t state = 1;
  static const char* const kWords[] = {"bundle ", "payload ", "Contents/", "\n", "framework ", "plist ", "0x1F "};
  while (text.size() < (13u << 18)) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += kWords[(state >> 33) % 7];
    if ((state >> 20) % 5 == 0) text += std::to_string(state >> 50);
  }
  writeFile(source / "Contents/Resources/text", text);
  ASSERT_GE(text.size() / pack::payloadJobSplit(text.size(), 19, true).jobBytes, 3u) << "the payload should span several jobs";
  for (int i = 0; i < 30; ++i) writeFile(source / "Contents/Resources" / ("part" + std::to_string(i)), text.substr(i * 977, 5000));

  std::vector<std::string> payloads;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--threads", "1"}, {"--threads", "4"}, {}, {"--threads=0"}}) {
    fs::path packed = work / ("Packed" + std::to_string(payloads.size()) + ".app");
    LauncherRun run = pack(source, packed, options);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError.find("warning"), std::string::npos) << run.standardError;
    payloads.push_back(readFile(packed / "Contents/Resources/Example.tar.zst"));
    EXPECT_TRUE(payloads.back() == payloads.front()) << (options.empty() ? "default" : options.back()) << " threads";
  }
  LauncherRun plain = pack(source, work / "Plain.app", {"--no-long", "--threads", "3"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  EXPECT_FALSE(readFile(work / "Plain.app/Contents/Resources/Example.tar.zst") == payloads.front());

  firstStartEqualsSource();
  EXPECT_TRUE(readFile(sandbox.workspace() / "backup.app/Contents/Resources/Example.tar.zst") == payloads.front());
}

// A libzstd without threads compresses on one thread into other bytes; the
// tool says so, and the payload is still one the launcher unpacks.
TEST_F(RoundTrip, WithoutThreadsTheToolSaysSo) {
  makeApp(source);
  // Over several of the workers' pieces, where their bytes part from one thread's.
  std::string data;
  for (int i = 0; data.size() < (5u << 19); ++i) data += "line " + std::to_string(i % 7919) + "\n";
  writeFile(source / "Contents/Resources/data", data);
  RunOptions options;
  options.executable = PACK_TOOL_LAUNCHER_ZSTD_PATH;
  options.arguments = {"pack", source.string(), (work / "Single.app").string(), "--threads", "4",
                       "--launcher", LAUNCHER_PATH};
  LauncherRun run = sandbox.run(options);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  if (run.standardError.find("no threads") == std::string::npos) {
    GTEST_SKIP() << "the static libzstd on this machine has threads";
  }
  EXPECT_NE(run.standardError.find("harrowmint-pack: warning: this libzstd has no threads: compressing on one "
                                   "thread"),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(tool({"verify", (work / "Single.app").string()}).exitStatus, 0);
  ASSERT_EQ(pack(source, work / "Threaded.app").exitStatus, 0);
  EXPECT_FALSE(readFile(work / "Single.app/Contents/Resources/Example.tar.zst") ==
               readFile(work / "Threaded.app/Contents/Resources/Example.tar.zst"));
}

TEST_F(RoundTrip, SystemLibraryFolder) {
  const fs::path real = "/usr/share/zoneinfo";
  if (!fs::is_directory(real)) GTEST_SKIP() << real << " is not on this machine";
  makeApp(source);
  fs::create_directories(source / "Contents/Resources");
  std::string copy = "cp -a " + real.string() + " '" + (source / "Contents/Resources/zoneinfo").string() + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  size_t links = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source / "Contents/Resources/zoneinfo")) {
    links += entry.is_symlink();
  }
  ASSERT_GT(links, 10u) << "the copy should hold real symbolic links";
  firstStartEqualsSource();
}

}  // namespace
}  // namespace harrowmint
