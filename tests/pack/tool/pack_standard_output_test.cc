// What is printed to standard output must arrive: a write that fails ends
// the tool with the error and status 1, and a closed pipe ends a listing at
// once, by SIGPIPE and silently, without decompressing the rest.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/pack_tool_fixture.h"
#include "support/surroundings.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::LauncherRun;
using testing::makeApp;
using testing::PackTool;
using testing::readFile;
using testing::RunOptions;
using testing::writeFile;

TEST_F(PackTool, StandardOutputThatCannotBeWrittenIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full, whose every write fails with ENOSPC";
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  const fs::path repacked = work / "Repacked.app";
  const std::vector<std::vector<std::string>> runs = {
      {"list", output.string()},
      {"list", output.string(), "--json"},
      {"verify", output.string()},
      {"--version"},
      {"-V"},
      {"help", "pack"},
      {"pack", source.string(), repacked.string()},
  };
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
    RunOptions options;
    options.executable = PACK_TOOL_PATH;
    options.arguments = arguments;
    options.standardOutputTo = "/dev/full";
    LauncherRun run = sandbox.run(options);
    EXPECT_EQ(run.exitStatus, 1) << run.standardError;
    // The pack's lines are lost, not its bundle, and the line says so.
    const std::string written =
        arguments.front() == "pack" ? ", but the bundle " + repacked.string() + " was written, complete" : "";
    EXPECT_TRUE(run.standardError.ends_with("harrowmint-pack: error: standard output cannot be written (NoSpaceLeft)" +
                                            written + "\n"))
        << run.standardError;
  }
  EXPECT_TRUE(fs::exists(repacked / "Contents/Resources/Example.tar.zst"));
}

// A closed pipe still ends a pack by SIGPIPE once its bundle is in place,
// and the line before says that the bundle is there.
TEST_F(PackTool, ClosedPipeAfterAPackSaysTheBundleWasWritten) {
  makeApp(source);
  RunOptions options;
  options.executable = PACK_TOOL_PATH;
  options.arguments = {"pack", source.string(), output.string()};
  options.standardOutputToClosedPipe = true;
  LauncherRun run = sandbox.run(options);
  EXPECT_EQ(run.exitStatus, 128 + SIGPIPE) << run.standardError;
  EXPECT_TRUE(
      run.standardError.ends_with("harrowmint-pack: error: standard output cannot be written (BrokenPipe), "
                                  "but the bundle " +
                                  output.string() + " was written, complete\n"))
      << run.standardError;
  EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
}

TEST_F(PackTool, ClosedPipeEndsTheListingWithoutDecompressingTheRest) {
  makeApp(source);
  // Far more lines than a pipe holds, so the listing cannot be over before
  // it first writes.
  for (int i = 0; i < 3000; ++i) writeFile(source / "Contents/Resources" / ("item-" + std::to_string(i)), "x");
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  // A damaged checksum shows only at the payload's very end: a tool that
  // decompressed the rest would end on it.
  fs::path payload = output / "Contents/Resources/Example.tar.zst";
  std::string bytes = readFile(payload);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
  writeFile(payload, bytes);
  LauncherRun damaged = tool({"list", output.string()});
  ASSERT_EQ(damaged.exitStatus, 1);
  ASSERT_NE(damaged.standardError.find("ChecksumFailure"), std::string::npos) << damaged.standardError;

  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    RunOptions options;
    options.executable = PACK_TOOL_PATH;
    options.arguments = {"list", output.string()};
    if (json) options.arguments.push_back("--json");
    options.standardOutputToClosedPipe = true;
    LauncherRun run = sandbox.run(options);
    if (json) {
      // One object, written once the whole payload is known to be good.
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_NE(run.standardError.find("ChecksumFailure"), std::string::npos) << run.standardError;
    } else {
      EXPECT_EQ(run.exitStatus, 128 + SIGPIPE) << run.standardError;
      EXPECT_EQ(run.standardError, "");
    }
  }
}

}  // namespace
}  // namespace harrowmint
