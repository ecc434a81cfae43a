/*
 * Prepares a sandbox whose bundle carries a compressed small bundle, and supplies what a run is
 * compared with: the installed tree, the log lines and snapshots. Start writes the plist, payload
 * and silent open first and only then records the bundle root. The strace helper builds options
 * that are passed to the sandbox's run.
 */
#include "support/first_start.h"

#include <unistd.h>

#include "support/zstd_frames.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

// Each directory comes before the entries inside it.
std::vector<Item> smallBundle(const std::string& top) {
  return {
      {Item::Directory, top + "/"},
      {Item::Directory, top + "/Contents/"},
      {Item::File, top + "/Contents/Info.plist", "<plist>the installed app</plist>\n", 0644},
      {Item::Directory, top + "/Contents/MacOS/"},
      {Item::File, top + "/Contents/MacOS/Example", "#!/bin/sh\necho installed\n", 0755},
      {Item::Directory, top + "/Contents/Resources/"},
      {Item::File, top + "/Contents/Resources/data", std::string(70000, 'd'), 0644},
  };
}

std::string smallBundleArchive(const std::string& top) { return tarOf(smallBundle(top)); }

std::map<std::string, std::string> smallBundleInstalled() { return expectedTree(smallBundle(), "Example.app"); }

// As the launcher prints it: HOME as it was handed to the run.
fs::path workspaceOf(const BundleSandbox& sandbox) {
  return sandbox.home() / "Library/Application Support/com.example.app/Example/self-extraction";
}

fs::path dataDirectoryOf(const BundleSandbox& sandbox) { return workspaceOf(sandbox).parent_path(); }

// The figures are already "N", so the output of a run has to go through withTimingsMasked before
// it is compared with this.
std::string linesUpToTheSwap(const BundleSandbox& sandbox, const std::string& bundleFileName,
                             const std::string& payloadName) {
  // "Example.tar.zst" becomes "Example.tar".
  std::string tarName = payloadName.substr(0, payloadName.rfind('.'));
  return kLauncherBanner + "\ncompressedBundleFileName: " + payloadName +
         "\ntarPath: " + (workspaceOf(sandbox) / tarName).string() +
         "\nTime taken to decompress: N ns\nTime taken to untar: N ns\nbundleFileName: " + bundleFileName + "\n";
}

TreeSnapshot everything(const BundleSandbox& sandbox) {
  // The two names left out follow from the default outputName "launcher"; records of a run with
  // another outputName would show up in the snapshot.
  return snapshotTree(fs::canonical(sandbox.root()), {"launcher-stderr", "launcher-stdout"});
}

Start::Start(const std::string& archive) : Start(zstdCompress(archive), "Example.tar.zst") {}

Start::Start(const std::string& payload, const std::string& payloadName) {
  sandbox.writeStandardInfoPlist();
  sandbox.writePayload(payload, payloadName);
  sandbox.installSilentOpen();
  bundleRoot = fs::canonical(sandbox.bundle());
  // Taken after the plist and payload are written, so both belong to the recorded state and a
  // later difference comes from the run.
  started = snapshotTree(bundleRoot, {});
}

RunOptions Start::underStrace(const std::vector<std::string>& injections, const std::vector<std::string>& paths) const {
  // The namespace is needed because the member hides the free function of the same name.
  return testing::underStrace(sandbox, injections, paths);
}

RunOptions underStrace(const BundleSandbox& sandbox, const std::vector<std::string>& injections,
                       const std::vector<std::string>& paths) {
  RunOptions options;
  options.executable = kStrace;
  // The trace goes to /dev/null, which keeps it out of the launcher's captured standard error.
  options.arguments = {"-qq", "-o", "/dev/null"};
  for (const std::string& path : paths) {
    // Each path gets its own -P, and without paths the injections apply to calls on whatever file.
    options.arguments.push_back("-P");
    options.arguments.push_back(path);
  }
  for (const std::string& injection : injections) {
    options.arguments.push_back("-e");
    options.arguments.push_back("inject=" + injection);
  }
  // The program must follow strace's own options; arguments that a caller appends after it go to
  // the launcher.
  options.arguments.push_back(sandbox.executable().string());
#ifdef LAUNCHER_SANITIZED
  // The leak check cannot run under ptrace; the launcher's behaviour is
  // what is tested here.
  options.extraEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};
#endif
  return options;
}

bool haveStrace() { return access(kStrace, X_OK) == 0; }

}  // namespace harrowmint::testing
