// harrowmint-pack sign and pack --sign, run as users run them, with a
// signing set-up of the test's own (tests/tools/make-signing-identity.sh)
// and an RFC 3161 server on 127.0.0.1 (tests/tools/timestamp-server.py),
// and what they write checked from outside the tool's own reading of
// signatures: tests/tools/check-signature.py parses every slice, page,
// special slot and the seal itself, and `openssl cms -verify` checks each
// slice's CMS over its code directory with the test's root.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/json_value.h"
#include "support/macho_builder.h"
#include "support/pack_tool_fixture.h"
#include "support/signed_apps.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

// The full designated requirement a signed app must carry, compared as exact text, so the spacing
// and the two "exists" remarks inside the string count. Its identifier is the app's bundle id,
// while a bare file gets its own name there instead.
constexpr const char* kRequirement =
    "identifier \"com.zoo.SignedApp\" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] "
    "/* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate "
    "leaf[subject.OU] = TEAM123456";

// A file that is missing or cannot be opened reads as an empty string, with no error.
// serverRequests() relies on that: before the server has logged anything the count is simply 0.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before a test
// starts the tool on them. An existing file is replaced in place and keeps its permissions.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Single quotes keep spaces and dollar signs in a path from the shell. The path itself must hold
// no single quote, which would end the quoting early.
std::string quotedForShell(const fs::path& path) { return "'" + path.string() + "'"; }

// A program's standard output, run by the shell; empty when it fails.
std::string outputOf(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  // The count from fread goes into append, so binary output with zero bytes in it survives whole.
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  // pclose gives the shell's wait status, which is 0 only for a clean exit. Output of a failed
  // command is dropped even if some arrived, so check() never parses half a JSON text.
  return pclose(pipe) == 0 ? text : std::string();
}

// A universal file of the real arm64 program and a copy of it named
// x86_64, as lipo lays them out: 16 KiB alignment.
std::string universalOf(const std::string& program) {
  std::string second = program;
  // The 64-bit CPU types share their high byte, so one byte is enough: 0c 00 00 01 (arm64) becomes
  // 07 00 00 01, read as 0x01000007. The size stays the same.
  second[4] = 0x07;  // CPU_TYPE_X86_64, little-endian, in the header
  // The universal header is big-endian on every machine, unlike the little-endian programs inside
  // it: 0x4000 is written as 00 00 40 00.
  auto big32 = [](std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  };
  uint32_t first = 0x4000;
  // Rounds the end of the first slice up to the next 16 KiB boundary. With a program of 0x5000
  // bytes, 0x4000 + 0x5000 + 0x3fff is 0xcfff, and clearing the low 14 bits gives 0xc000; an end
  // already on a boundary stays where it is.
  uint32_t next = (first + static_cast<uint32_t>(program.size()) + 0x3fff) & ~0x3fffu;
  std::string file;
  big32(file, 0xcafebabe);
  big32(file, 2);
  // Each entry is five 32-bit fields: CPU type, subtype, offset, size, alignment. The offsets
  // written here must match the padding below, or the table points into the wrong bytes.
  for (auto [cpu, offset, size] :
       {std::tuple{0x0100000cu, first, program.size()}, {0x01000007u, next, second.size()}}) {
    big32(file, cpu);
    big32(file, 0);
    big32(file, offset);
    big32(file, static_cast<uint32_t>(size));
    // The alignment is stored as a power of two: 2^14 is 16384, the 0x4000 that both offsets are
    // multiples of.
    big32(file, 14);
  }
  // The header and two entries take 8 + 2 * 20 = 48 bytes; zeros fill the rest up to the first
  // slice.
  file.resize(first, '\0');
  file += program;
  file.resize(next, '\0');
  return file + second;
}

// Gives each test a signing identity and a fresh copy of a really signed app. Tests sign app and
// leave original untouched to compare with. What the tool wrote is then read by check(), which
// must run before cmsVerifies(), since that one works on the files the last check() left behind.
class SignVerb : public PackTool {
 protected:
  // A missing sample app, openssl or python3 skips the test, but an identity that cannot be made
  // with both tools present is a failure. Either way the test body does not run, while TearDown
  // still does.
  void SetUp() override {
    std::string why;
    auto unzipped = unzipDevSignedApp(work.path(), why);
    if (!unzipped) GTEST_SKIP() << why;
    original = *unzipped;
    if (std::system("openssl version >/dev/null 2>&1") != 0 || std::system("python3 -c '' 2>/dev/null") != 0)
      GTEST_SKIP() << "openssl or python3 is missing";
    fs::create_directories(pki);
    ASSERT_EQ(std::system(("bash " SIGNING_TOOLS_DIR "/make-signing-identity.sh " + quotedForShell(pki)).c_str()), 0)
        << readFile(pki / "openssl.log");
    // The copy is alone in its folder, so the leftovers() checks on the parent see whatever a sign
    // run left beside the bundle.
    app = work / "signing" / "DevSignedApp.app";
    fs::create_directories(app.parent_path());
    fs::copy(original, app, fs::copy_options::recursive);
    entitlements = work / "entitlements.plist";
    writeFile(entitlements,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n\t"
              "<key>com.apple.security.app-sandbox</key>\n\t<true/>\n\t"
              "<key>com.apple.security.files.user-selected.read-only</key>\n\t<true/>\n</dict>\n</plist>\n");
  }

  // Each server is waited for after its signal, so none outlives its test. A test that stops a
  // server itself must take it out of servers, or its process id, by then possibly another
  // process's, would be signalled here.
  void TearDown() override {
    for (pid_t server : servers) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }

  // A timestamp server on 127.0.0.1; its URL. garbage: one that answers
  // with bytes that are no reply.
  enum class Answer { Timestamp, Garbage, Never };
  // A bare startServer() lands here and gives a server that answers properly. An Answer does not
  // convert to bool, so Answer::Never picks the other overload.
  std::string startServer(bool garbage = false) { return startServer(garbage ? Answer::Garbage : Answer::Timestamp); }
  // Forks, lets the child become the Python server, and waits in the parent until the port file
  // appears, for at most 500 * 20 ms, or 10 seconds.
  std::string startServer(Answer answer) {
    // The name counts up with the servers running, port-0 and then port-1. It has to be new for
    // each one, because the wait below ends as soon as the file exists.
    fs::path portFile = work / ("port-" + std::to_string(servers.size()));
    pid_t server = fork();
    if (server == 0) {
      // Named strings keep the characters alive until execlp has taken them; c_str() on
      // temporaries made in an earlier statement would dangle.
      std::string setup = pki.string(), port = portFile.string(), log = serverLog.string();
      // Without an option the conditional itself yields the null pointer that ends the argument
      // list, and the one after it is never read.
      execlp("python3", "python3", SIGNING_TOOLS_DIR "/timestamp-server.py", setup.c_str(), port.c_str(), log.c_str(),
             answer == Answer::Garbage ? "--garbage"
             : answer == Answer::Never ? "--hang"
                                       : nullptr,
             nullptr);
      // Reached only when python3 cannot be started. _exit skips the exit handlers and stream
      // buffers the child inherited from the test program, which would otherwise run or print
      // twice.
      _exit(127);
    }
    // Recorded before the wait, so TearDown stops the server even if its port never shows up.
    servers.push_back(server);
    // It writes its port once it listens.
    for (int tries = 0; tries < 500 && !fs::exists(portFile); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return "http://127.0.0.1:" + readFile(portFile) + "/ts";
  }

  // Every identity file is offered with the same password file and the test's own root as anchor;
  // only the .p12 varies between cases.
  std::vector<std::string> identityArguments(const std::string& p12 = "identity.p12") {
    return {"--identity", (pki / p12).string(),       "--password-file", (pki / "password.txt").string(),
            "--anchor",   (pki / "root.pem").string()};
  }

  // The extra arguments come after the identity's own. The wrong-password case depends on this
  // order: it gives --password-file a second time and expects the later one to count.
  LauncherRun sign(const fs::path& path, std::vector<std::string> more, const std::string& p12 = "identity.p12") {
    std::vector<std::string> arguments = {"sign", path.string()};
    for (const std::string& argument : identityArguments(p12)) arguments.push_back(argument);
    arguments.insert(arguments.end(), more.begin(), more.end());
    return tool(arguments);
  }

  // The checker's reading of path; its slices' CMS and code directories
  // land in a folder of their own for openssl.
  JsonValue check(const fs::path& path) {
    // A new folder for each call, starting at checked-1, so no slice file from an earlier check
    // can be mistaken for this one's. The member checked then names the newest folder.
    checked = work / ("checked-" + std::to_string(++checks));
    fs::create_directories(checked);
    std::string json = outputOf("python3 " SIGNING_TOOLS_DIR "/check-signature.py " + quotedForShell(path) + " " +
                                quotedForShell(checked));
    // A checker that failed or printed nothing becomes JSON null, which is why tests assert
    // isNull() is false before they look at any field.
    return parseJson(json.empty() ? "null" : json);
  }

  // openssl's own verification of the last checked slice's CMS over its
  // code directory, chained to the test's root; Apple's critical marks are
  // unknown to it.
  bool cmsVerifies(size_t slice) {
    // The CMS is detached, so the code directory is handed over with -content, and -binary keeps
    // openssl from converting its line ends. A slice that was not written makes openssl fail, and
    // so gives false.
    fs::path prefix = checked / ("slice-" + std::to_string(slice));
    return std::system(("openssl cms -verify -inform DER -binary -purpose any -ignore_critical -in " +
                        quotedForShell(prefix.string() + ".cms") + " -content " +
                        quotedForShell(prefix.string() + ".cd") + " -CAfile " + quotedForShell(pki / "root.pem") +
                        " -out /dev/null 2>/dev/null")
                           .c_str()) == 0;
  }

  // Counts log lines, one for each request. All servers of a test write to the same log, so the
  // number tells about one server only where a test starts just one.
  size_t serverRequests() {
    std::string log = readFile(serverLog);
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // Must stay declared before pki and serverLog, whose initializers build their paths from it.
  TempDir work;
  fs::path original;
  fs::path app;
  fs::path entitlements;
  fs::path pki = work / "pki";
  fs::path serverLog = work / "server.log";
  fs::path checked;
  int checks = 0;
  // Child processes still running and not yet waited for.
  std::vector<pid_t> servers;
};

// Looks at one signature from four sides: the tool's own summary, the number of requests the
// server saw, the outside checker, and openssl.
TEST_F(SignVerb, AnAppSignedWithATimestampHoldsFromOutside) {
  std::string url = startServer();
  LauncherRun run = sign(app, {"--timestamp-url", url, "--entitlements", entitlements.string()});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardOutput.find("signature: Developer ID Application: Harrowmint Test (TEAM123456), timestamp "),
            std::string::npos)
      << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("chain to Harrowmint Test Root CA (trusted with --anchor), hardened runtime; "
                                    "seal: 1 file holds"),
            std::string::npos)
      << run.standardOutput;
  EXPECT_EQ(serverRequests(), 1u);
  JsonValue result = check(app);
  ASSERT_FALSE(result.isNull());
  // The message is built only when the check fails, and then the list has a first item to show.
  EXPECT_TRUE(result["problems"].items.empty()) << result["problems"].items.front().text;
  EXPECT_EQ(result["sealed_files"].number, 1);
  ASSERT_EQ(result["slices"].items.size(), 1u);
  const JsonValue& slice = result["slices"].items[0];
  EXPECT_EQ(slice["requirement"].text, kRequirement);
  EXPECT_EQ(slice["team"].text, "TEAM123456");
  EXPECT_EQ(slice["identifier"].text, "com.zoo.SignedApp");
  EXPECT_EQ(slice["flags"].number, 0x10000);  // the hardened runtime
  EXPECT_TRUE(cmsVerifies(0));
  // The token is in the CMS, as an unsigned attribute.
  std::string printed =
      outputOf("openssl cms -cmsout -print -inform DER -in " + quotedForShell(checked / "slice-0.cms"));
  EXPECT_NE(printed.find("id-smime-aa-timeStampToken"), std::string::npos);
  EXPECT_NE(printed.find("1.2.840.113635.100.9.1"), std::string::npos);
  EXPECT_NE(printed.find("1.2.840.113635.100.9.2"), std::string::npos);
  EXPECT_TRUE(PackTool::leftovers(app.parent_path(), {"DevSignedApp.app"}).empty());
}

// Signs a copy of the really signed app and compares the two structures field by field.
// --no-runtime is needed because flags is among the fields compared, and a default sign sets
// 0x10000 there.
TEST_F(SignVerb, TheLayoutIsTheRealDeveloperIdApps) {
  LauncherRun run = sign(app, {"--no-timestamp", "--no-runtime", "--entitlements", entitlements.string()});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("signed without a secure timestamp (--no-timestamp): notarization refuses it"),
            std::string::npos);
  JsonValue real = check(original);
  // This check comes second so that cmsVerifies(0) at the end tests the new signature and not the
  // original's.
  JsonValue made = check(app);
  ASSERT_FALSE(real.isNull());
  ASSERT_FALSE(made.isNull());
  EXPECT_TRUE(made["problems"].items.empty());
  const JsonValue& a = real["slices"].items.at(0);
  const JsonValue& b = made["slices"].items.at(0);
  for (const char* field :
       {"version", "flags", "hash_type", "page_size", "special_slots", "code_slots", "exec_seg_flags", "identifier"})
    EXPECT_EQ(a[field].text, b[field].text) << field;
  // Fatal on a difference, because the loop below uses one list's length to index both.
  ASSERT_EQ(a["blob_types"].items.size(), b["blob_types"].items.size());
  for (size_t index = 0; index < a["blob_types"].items.size(); ++index)
    EXPECT_EQ(a["blob_types"].items[index].text, b["blob_types"].items[index].text);
  // The signature must end short of the space set aside for it in the file.
  EXPECT_LT(b["used"].number, b["reserved"].number);
  EXPECT_TRUE(cmsVerifies(0));
}

TEST_F(SignVerb, AUniversalFileHasEverySliceSignedAtItsAlignment) {
  fs::path file = work / "signing" / "tool";
  writeFile(file, universalOf(readFile(original / "Contents/MacOS/SignedApp")));
  // 0700 is set here so that the last check can tell whether the mode survives the signing.
  fs::permissions(file, fs::perms::owner_all);
  LauncherRun run = sign(file, {"--no-timestamp", "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  JsonValue printed = parseJson(run.standardOutput);
  EXPECT_TRUE(printed["succeeded"].boolean);
  // A bare file has no bundle id, so its file name serves as the identifier.
  EXPECT_EQ(printed["identifier"].text, "tool");
  EXPECT_EQ(printed["team"].text, "TEAM123456");
  EXPECT_TRUE(printed["signature"].text.starts_with("Developer ID Application: Harrowmint Test (TEAM123456)"))
      << printed["signature"].text;
  JsonValue result = check(file);
  ASSERT_FALSE(result.isNull());
  EXPECT_TRUE(result["problems"].items.empty()) << result["problems"].items.front().text;
  ASSERT_EQ(result["slices"].items.size(), 2u);
  EXPECT_EQ(result["slices"].items[0]["arch"].text, "arm64");
  EXPECT_EQ(result["slices"].items[1]["arch"].text, "x86_64");
  EXPECT_EQ(result["slices"].items[0]["identifier"].text, "tool");
  EXPECT_TRUE(cmsVerifies(0));
  EXPECT_TRUE(cmsVerifies(1));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Signs two copies in different folders, so a path that leaked into the signature would show as a
// difference, just as a changing time would.
TEST_F(SignVerb, WithoutATimestampTheSameInputGivesTheSameBytes) {
  fs::path second = work / "second" / "DevSignedApp.app";
  fs::create_directories(second.parent_path());
  fs::copy(original, second, fs::copy_options::recursive);
  // A signing time within the test leaf's validity, which the check holds
  // the chain to where there is no timestamp.
  time_t now = time(nullptr);
  toolEnvironment = {"SOURCE_DATE_EPOCH=" + std::to_string(now)};
  ASSERT_EQ(sign(app, {"--no-timestamp"}).exitStatus, 0);
  ASSERT_EQ(sign(second, {"--no-timestamp"}).exitStatus, 0);
  // The contents are compared inside EXPECT_TRUE, so a failure names the item and does not print
  // whole binaries.
  for (const char* item : {"Contents/MacOS/SignedApp", "Contents/_CodeSignature/CodeResources"})
    EXPECT_TRUE(readFile(app / item) == readFile(second / item)) << item;
  // Called for its side effect alone: it writes the slice-0.cms that openssl prints next.
  check(app);
  std::string printed =
      outputOf("openssl cms -cmsout -print -inform DER -in " + quotedForShell(checked / "slice-0.cms"));
  char expected[64];
  struct tm parts {};
  gmtime_r(&now, &parts);
  // Built to match openssl's way of printing a UTC time. %e pads a one-digit day with a space, so
  // the 5th appears as " 5" after the month's own space.
  strftime(expected, sizeof expected, "UTCTIME:%b %e %H:%M:%S %Y GMT", &parts);
  EXPECT_NE(printed.find(expected), std::string::npos) << expected;
}

TEST_F(SignVerb, ThePasswordComesFromTheEnvironmentOrIsNone) {
  // Ends with --identity, so each run completes it by appending the file it wants to use.
  std::vector<std::string> base = {"sign",      app.string(), "--no-timestamp", "--anchor", (pki / "root.pem").string(),
                                   "--identity"};
  std::vector<std::string> withEnvironment = base;
  withEnvironment.push_back((pki / "identity.p12").string());
  toolEnvironment = {"HARROWMINT_IDENTITY_PASSWORD=correct horse battery"};
  LauncherRun run = tool(withEnvironment);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  // The variable must be gone for the next runs, or the file without a password and the
  // missing-password case would both still be given one.
  toolEnvironment.clear();
  std::vector<std::string> without = base;
  without.push_back((pki / "nopassword.p12").string());
  run = tool(without);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  // None given for a file that needs one.
  run = tool(withEnvironment);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.standardError.find("the identity's password is wrong"), std::string::npos) << run.standardError;
  // The command line takes no password at all.
  std::vector<std::string> onTheLine = withEnvironment;
  onTheLine.push_back("--password=correct horse battery");
  run = tool(onTheLine);
  // Status 2 marks a command line that was not accepted, where 1 stands for a sign that failed.
  // The next check makes sure the message does not repeat the password typed.
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardError.find("correct horse battery"), std::string::npos) << run.standardError;
}

TEST_F(SignVerb, WhatCannotBeSignedIsRefusedAndTheBundleStaysAsItWas) {
  std::string garbage = startServer(/*garbage=*/true);
  // A port that nothing listens on: the server's, stopped.
  std::string stopped = startServer();
  // Waiting for the server's end guarantees that its port is closed before the cases run. It then
  // leaves the list so that TearDown does not signal it again.
  kill(servers.back(), SIGTERM);
  waitpid(servers.back(), nullptr, 0);
  servers.pop_back();
  writeFile(work / "wrong-password.txt", "not the password\n");
  // One way to fail: the identity file to use, the arguments added to it, and a piece of text the
  // error must contain.
  struct Case {
    std::string name;
    std::string p12;
    std::vector<std::string> more;
    std::string said;
    bool unsignedNested = false;
  };
  std::vector<Case> cases = {
      {"wrong password",
       "identity.p12",
       {"--password-file", (work / "wrong-password.txt").string(), "--no-timestamp"},
       "the identity cannot be used: the identity's password is wrong"},
      {"expired leaf",
       "expired.p12",
       {"--no-timestamp"},
       "the identity cannot be used: its certificate expired on 2020-12-31"},
      {"no Developer ID mark",
       "unmarked.p12",
       {"--no-timestamp"},
       "its certificate is not a Developer ID Application certificate (it lacks the mark 1.2.840.113635.100.6.1.13)"},
      {"no chain",
       "leafonly.p12",
       {"--no-timestamp"},
       "the identity cannot be used: it holds the certificate without its chain up to a root"},
      {"unreachable server",
       "identity.p12",
       {"--timestamp-url", stopped},
       "the timestamp server " + stopped + " cannot be reached"},
      {"bad reply",
       "identity.p12",
       {"--timestamp-url", garbage},
       "the timestamp server " + garbage + " answered with no timestamp reply"},
      {"unsigned nested code",
       "identity.p12",
       {"--no-timestamp"},
       "refused: " + app.string() + "/Contents/Frameworks/libhelper.dylib: nested code without a code signature",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case may have added, so that each refusal has a single cause.
    // Removing a folder that is not there is no error.
    fs::remove_all(app / "Contents/Frameworks");
    if (c.unsignedNested) {
      MachOSlice dylib;
      dylib.codeSignature = false;
      // 6 is the Mach-O file type of a dynamic library.
      dylib.fileType = 6;
      fs::create_directories(app / "Contents/Frameworks");
      writeFile(app / "Contents/Frameworks/libhelper.dylib", thinMachO(dylib));
    }
    // Taken after the library is added; otherwise the test's own change would count as the tool's.
    TreeSnapshot before = snapshotTree(app);
    LauncherRun run = sign(app, c.more, c.p12);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.said), std::string::npos) << run.standardError;
    EXPECT_EQ(run.standardError.find("correct horse battery"), std::string::npos);
    TreeSnapshot after = snapshotTree(app);
    EXPECT_TRUE(before == after) << describeDifferences(before, after);
    EXPECT_TRUE(PackTool::leftovers(app.parent_path(), {"DevSignedApp.app"}).empty());
  }
}

TEST_F(SignVerb, AnAppIsSignedInsideOutWithItsNestedCodeSealedByHash) {
  // A framework laid out as Xcode lays one out, and a helper in MacOS/.
  fs::path framework = app / "Contents/Frameworks/Lib.framework";
  fs::create_directories(framework / "Versions/A/Resources");
  writeFile(framework / "Versions/A/Lib", readFile(original / "Contents/MacOS/SignedApp"));
  fs::permissions(framework / "Versions/A/Lib", fs::perms::owner_all);
  writeFile(framework / "Versions/A/Resources/Info.plist", plist("com.example.lib", "Lib", "Lib"));
  // Link targets are relative to the link's own folder: Current leads to A, and the two links at
  // the top go through Current.
  fs::create_directory_symlink("A", framework / "Versions/Current");
  fs::create_symlink("Versions/Current/Lib", framework / "Lib");
  fs::create_symlink("Versions/Current/Resources", framework / "Resources");
  fs::path helper = app / "Contents/MacOS/helper";
  writeFile(helper, readFile(original / "Contents/MacOS/SignedApp"));
  fs::permissions(helper, fs::perms::owner_all);

  // The inner code goes first because the app's seal records its hashes; signing it after the app
  // would make that seal stale.
  ASSERT_EQ(sign(framework, {"--no-timestamp"}).exitStatus, 0);
  ASSERT_EQ(sign(helper, {"--no-timestamp"}).exitStatus, 0);
  LauncherRun run = sign(app, {"--no-timestamp"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardOutput.find("seal: "), std::string::npos);
  JsonValue result = check(app);
  ASSERT_FALSE(result.isNull());
  EXPECT_TRUE(result["problems"].items.empty()) << result["problems"].items.front().text;
  EXPECT_TRUE(cmsVerifies(0));
  // Both recorded by their code directory's hash and requirement.
  std::string seal = readFile(app / "Contents/_CodeSignature/CodeResources");
  for (const char* item : {"<key>Frameworks/Lib.framework</key>", "<key>MacOS/helper</key>"})
    EXPECT_NE(seal.find(item), std::string::npos) << item;
  // The dotted bundle id appears in quotes in the requirement, while the plain word helper in the
  // next check does not.
  EXPECT_NE(seal.find("identifier \"com.example.lib\" and anchor apple generic"), std::string::npos) << seal;
  EXPECT_NE(seal.find("identifier helper and anchor apple generic"), std::string::npos);
  // Nested code changed after it was signed is refused by name.
  std::string bytes = readFile(helper);
  // Byte 100 lies in the first page, which is why the refusal names page 0. Flipping one bit is
  // sure to change the byte.
  bytes[100] = static_cast<char>(bytes[100] ^ 1);
  writeFile(helper, bytes);
  TreeSnapshot before = snapshotTree(app);
  LauncherRun broken = sign(app, {"--no-timestamp"});
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_NE(
      broken.standardError.find("refused: " + app.string() +
                                "/Contents/MacOS/helper: nested code whose signature does not hold: page 0 differs"),
      std::string::npos)
      << broken.standardError;
  EXPECT_TRUE(before == snapshotTree(app));
}

// Uses a server that takes the query and never answers, so the tool is certain to be in its wait
// when the signal comes.
TEST_F(SignVerb, ASignalEndsTheWaitForTheServerAndLeavesTheBundleAsItWas) {
  std::string url = startServer(Answer::Never);
  TreeSnapshot before = snapshotTree(app);
  std::vector<std::string> arguments = {"sign", app.string(), "--timestamp-url", url};
  for (const std::string& argument : identityArguments()) arguments.push_back(argument);
  fs::path logs = work / "logs";
  fs::create_directories(logs);
  // Started in the background and not through sign(), since the test needs the process id while
  // the tool is still running.
  pid_t signer = startTool(arguments, logs, sandbox);
  // It is waiting once the server has its query.
  for (int tries = 0; tries < 1000 && serverRequests() == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(serverRequests(), 1u);
  kill(signer, SIGINT);
  int status = 0;
  waitpid(signer, &status, 0);
  // The tool has to die by the signal itself; an ordinary exit with some status would not satisfy
  // this.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  std::string errors = readFile(logs / "tool-stderr");
  EXPECT_TRUE(errors.ends_with("harrowmint-pack: error: " + app.string() +
                               ": interrupted by SIGINT; the working folder was removed and the bundle left as it "
                               "was (OperationAborted)\n"))
      << errors;
  EXPECT_TRUE(before == snapshotTree(app));
  EXPECT_TRUE(PackTool::leftovers(app.parent_path(), {"DevSignedApp.app"}).empty());
}

TEST_F(SignVerb, ACopyLeftByASignKilledOutrightIsRemovedByTheNext) {
  fs::path left = app.parent_path() / ".DevSignedApp.app.signing-999999-1";
  fs::create_directories(left / "Contents");
  // The two names differ only in their last digit, so the tool has to go by whether a folder is
  // held and cannot decide by name.
  fs::path held = app.parent_path() / ".DevSignedApp.app.signing-999999-2";
  // Has to stay in scope until the sign is over, to keep the second folder held.
  FolderHeldByAnotherRun holder(held);
  ASSERT_TRUE(holder.holding());
  LauncherRun run = sign(app, {"--no-timestamp"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardOutput.find("removed " + left.string() + ", left by a sign that did not finish"),
            std::string::npos)
      << run.standardOutput;
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(held));  // its run is still at work
}

TEST_F(SignVerb, PackSignsTheBundleInOneStepAndKeepsTheAppsOwnSignature) {
  fs::path launcher = work / "launcher";
  writeFile(launcher, universalOf(readFile(original / "Contents/MacOS/SignedApp")));
  fs::permissions(launcher, fs::perms::owner_all);
  fs::path packed = work / "out" / "DevSignedApp.app";
  fs::create_directories(packed.parent_path());
  std::string url = startServer();
  std::vector<std::string> more = {"--launcher",      launcher.string(),
                                   "--sign",          (pki / "identity.p12").string(),
                                   "--password-file", (pki / "password.txt").string(),
                                   "--anchor",        (pki / "root.pem").string(),
                                   "--timestamp-url", url};
  LauncherRun run = pack(original, packed, more);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  // The app is arm64 alone, so the launcher ships cut to its arm64 slice:
  // one slice, one timestamp.
  EXPECT_EQ(serverRequests(), 1u);
  // These four bytes open a thin 64-bit Mach-O file; the universal launcher handed in begins with
  // ca fe ba be.
  EXPECT_EQ(readFile(packed / "Contents/MacOS/SignedApp").substr(0, 4), "\xcf\xfa\xed\xfe");
  JsonValue result = check(packed);
  ASSERT_FALSE(result.isNull());
  EXPECT_TRUE(result["problems"].items.empty()) << result["problems"].items.front().text;
  EXPECT_GE(result["sealed_files"].number, 1);  // the payload at least
  EXPECT_TRUE(cmsVerifies(0));
  EXPECT_TRUE(PackTool::leftovers(packed.parent_path(), {"DevSignedApp.app"}).empty());

  // The app inside keeps its own signature, byte for byte.
  fs::path extracted = work / "extracted";
  fs::create_directories(extracted);
  LauncherRun extract = tool({"extract", packed.string(), extracted.string()});
  ASSERT_EQ(extract.exitStatus, 0) << extract.standardError;
  for (const char* item : {"Contents/MacOS/SignedApp", "Contents/_CodeSignature/CodeResources"})
    EXPECT_TRUE(readFile(extracted / "DevSignedApp.app" / item) == readFile(original / item)) << item;

  // Used twice, before and after the payload is changed, so the changed byte alone accounts for
  // the different result.
  std::vector<std::string> verifying = {"verify", packed.string(), "--strict", "--anchor", (pki / "root.pem").string()};
  LauncherRun holds = tool(verifying);
  EXPECT_EQ(holds.exitStatus, 0) << holds.standardError;
  EXPECT_NE(holds.standardOutput.find("download signature: Developer ID Application: Harrowmint Test (TEAM123456)"),
            std::string::npos)
      << holds.standardOutput;

  // A payload touched after signing breaks the download's seal.
  fs::path payload;
  // The payload is found by its extension, so the test does not depend on what pack calls it.
  for (const auto& entry : fs::directory_iterator(packed / "Contents/Resources"))
    if (entry.path().extension() == ".zst") payload = entry.path();
  ASSERT_FALSE(payload.empty());
  std::string bytes = readFile(payload);
  bytes.back() = static_cast<char>(bytes.back() ^ 1);
  writeFile(payload, bytes);
  EXPECT_EQ(tool(verifying).exitStatus, 1);
  JsonValue touched = check(packed);
  ASSERT_FALSE(touched.isNull());
  // Exactly one problem: the damage shows in the seal's record of the payload and nowhere else in
  // the signature.
  ASSERT_EQ(touched["problems"].items.size(), 1u);
  EXPECT_EQ(touched["problems"].items[0].text, "seal: Resources/" + payload.filename().string() + " differs");
}

}  // namespace
}  // namespace harrowmint::testing
