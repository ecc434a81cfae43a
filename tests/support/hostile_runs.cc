#include "support/hostile_runs.h"

#include <gtest/gtest.h>

#include "support/surroundings.h"
#include "support/zstd_frames.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the placeholder is not
  // expanded again: "a" by "aa" in "aba" gives "aabaa" and ends.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::string expectedAfterDecompression(const BundleSandbox& sandbox, const std::vector<std::string>& rest) {
  std::string text = kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " +
                     (sandbox.workspace() / "Example.tar").string() + "\nTime taken to decompress: N ns\n";
  for (const std::string& line : rest) text += line + "\n";
  return text;
}

std::string header(const std::string& name, char type, const std::string& size, const std::string& prefix,
                   const std::string& magic) {
  TarHeaderFields fields;
  fields.name = name;
  fields.typeFlag = type;
  fields.size = size;
  fields.prefix = prefix;
  fields.magic = magic;
  return tarHeader(fields);
}

LauncherRun runWatched(BundleSandbox& sandbox, const std::string& payload, bool installs,
                       const std::vector<std::string>& alsoSkipped, const RunOptions& options) {
  sandbox.writeStandardInfoPlist();
  sandbox.writePayload(payload);
  sandbox.installRecordingOpen();
  placeWatchedSurroundings(sandbox);
  TreeSnapshot before = snapshotOutsideWorkspace(sandbox, installs, alsoSkipped);
  LauncherRun run = sandbox.run(options);
  if (run.exitStatus == 0) {
    EXPECT_TRUE(sandbox.waitForOpenRecord().has_value()) << "open was not started";
  }
  TreeSnapshot after = snapshotOutsideWorkspace(sandbox, installs, alsoSkipped);
  EXPECT_TRUE(before == after) << describeDifferences(before, after);
  EXPECT_EQ(run.standardOutput, "");
  return run;
}

void runCases(const std::vector<HostileCase>& cases) {
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSandbox sandbox;
    const std::string outside = (sandbox.root() / kOutsideFolder).string();
    // An expected status of 0 also tells runWatched that the run installs.
    LauncherRun run = runWatched(sandbox, zstdCompress(c.archive(outside)), c.exitStatus == 0);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    std::vector<std::string> rest;
    for (const std::string& line : c.rest) rest.push_back(replaced(line, "{outside}", outside));
    EXPECT_EQ(withTimingsMasked(run.standardError), expectedAfterDecompression(sandbox, rest));
    if (c.check) c.check(sandbox, outside);
  }
}

bool isLink(const std::filesystem::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

}  // namespace harrowmint::testing
