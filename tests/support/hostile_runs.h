#pragma once

// The harness of the hostile-payload runs through the built launcher: each
// run must end with status 0 or 1 and a named error, print exactly the
// expected lines, and leave everything outside the workspace (and, when the
// run installs, the bundle's place) as it was: a folder beside the sandbox's
// home, which escaping names and links aim at, a file in the home and a file
// beside the workspace are watched.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/tar_builder.h"

namespace harrowmint::testing {

// From the workspace (home/Library/Application Support/<id>/<name>/
// self-extraction) six steps up reach the sandbox root.
inline const std::string kUpToRoot = "../../../../../../";
inline const std::string kUntarred = "Time taken to untar: N ns";
inline const std::string kInstalled = "bundleFileName: Example.app";

// text with every placeholder replaced by value.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value);

// The whole standard error of a run that got past decompression.
std::string expectedAfterDecompression(const BundleSandbox& sandbox, const std::vector<std::string>& rest);

// One tar header block with the fields a hostile case plays with.
std::string header(const std::string& name, char type, const std::string& size = "00000000000",
                   const std::string& prefix = "", const std::string& magic = std::string("ustar\0", 6));

// Runs the sandbox on the payload with the surroundings watched, started as
// options say; a run that reaches the relaunch may change the bundle's
// place and nothing else.
LauncherRun runWatched(BundleSandbox& sandbox, const std::string& payload, bool installs,
                       const std::vector<std::string>& alsoSkipped = {}, const RunOptions& options = {});

struct HostileCase {
  std::string label;
  // Given the absolute path of the watched outside folder.
  std::function<std::string(const std::string& outside)> archive;
  int exitStatus;
  // Every line after the decompression line; "{outside}" stands for the
  // outside folder's path.
  std::vector<std::string> rest;
  // What must stand in the workspace or the installed bundle afterwards.
  std::function<void(const BundleSandbox&, const std::string& outside)> check = nullptr;
};

// Each case in a fresh sandbox, its archive compressed as one frame.
void runCases(const std::vector<HostileCase>& cases);

bool isLink(const std::filesystem::path& path);

}  // namespace harrowmint::testing
