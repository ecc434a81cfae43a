#pragma once

// A first start of a small bundle in a sandbox, for the runs that check what
// a start must never lose, install half or change: the bundle, its expected
// tree on disk, the lines up to the swap, and the launcher under strace.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bundle_items.h"
#include "support/bundle_sandbox.h"
#include "support/surroundings.h"

namespace harrowmint::testing {

inline constexpr const char* kStrace = "/usr/bin/strace";

// Enough to tell a whole install from the started bundle: a plist, a
// program, 70,000 bytes of data in Resources.
std::vector<Item> smallBundle(const std::string& top = "Example.app");
std::string smallBundleArchive(const std::string& top = "Example.app");
// The tree smallBundle leaves at the bundle root, whatever its top's name.
std::map<std::string, std::string> smallBundleInstalled();

std::filesystem::path workspaceOf(const BundleSandbox& sandbox);
std::filesystem::path dataDirectoryOf(const BundleSandbox& sandbox);

// The lines of a start that reached the swap, timings masked.
std::string linesUpToTheSwap(const BundleSandbox& sandbox, const std::string& bundleFileName = "Example.app",
                             const std::string& payloadName = "Example.tar.zst");

// The sandbox as a whole, but for the records of the runs.
TreeSnapshot everything(const BundleSandbox& sandbox);

// The launcher of sandbox under strace, which injects the given faults; with
// paths, only into the calls that name one of them or a descriptor of one.
RunOptions underStrace(const BundleSandbox& sandbox, const std::vector<std::string>& injections,
                       const std::vector<std::string>& paths = {});

// A sandbox whose bundle carries a payload, ready to start; `open` is a
// program that does nothing.
struct Start {
  explicit Start(const std::string& archive = smallBundleArchive());
  Start(const std::string& payload, const std::string& payloadName);
  // The launcher under strace (the free underStrace).
  RunOptions underStrace(const std::vector<std::string>& injections, const std::vector<std::string>& paths = {}) const;

  BundleSandbox sandbox;
  std::filesystem::path bundleRoot;
  TreeSnapshot started;  // the bundle root before the run
};

bool haveStrace();

}  // namespace harrowmint::testing
