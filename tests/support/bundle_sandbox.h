#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/base/launcher_version.h"
#include "support/built_programs.h"

namespace harrowmint::testing {

// The launcher's first line, which every run writes.
inline const std::string kLauncherBanner = std::string(kLauncherTitle) + " starting...";

struct LauncherRun {
  int exitStatus = -1;  // the exit code, or 128 + signal when killed
  std::string standardError;
  std::string standardOutput;
  long peakResidentKiB = 0;  // the launcher's largest resident set, from wait4
  pid_t processId = -1;      // the started program's (the launcher, or strace over it)
};

// A resource limit the child sets on itself just before exec (soft and hard).
struct ResourceLimit {
  int resource;  // RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS, ...
  rlim_t value;
};

struct RunOptions {
  // Full environment; when unset, HOME is the sandbox's home and PATH is the
  // sandbox's bin folder alone (where a recording `open` can be put), so
  // that no run reaches the system's own `open`.
  std::optional<std::vector<std::string>> environment;
  std::vector<std::string> extraEnvironment;              // appended to the default one
  std::vector<std::string> arguments;                     // after argv[0]
  std::optional<std::filesystem::path> executable;        // default: the bundle's launcher
  std::optional<std::filesystem::path> workingDirectory;  // default: the sandbox root
  std::optional<uid_t> user;                              // run as this uid/gid (tests run as root)
  std::optional<gid_t> group;
  bool standardErrorToClosedPipe = false;  // a pipe whose reader has gone
  bool standardErrorClosed = false;        // descriptor 2 not open at all
  bool standardStreamsClosed = false;      // descriptors 0, 1 and 2 not open at all
  // A run that might hang (a regression, say) is ended by SIGALRM after this
  // many seconds (exit status 128 + 14), so that the test fails rather than
  // waits; the alarm is set in the child just before exec.
  unsigned watchdogSeconds = 0;
  bool standardOutputToClosedPipe = false;  // a pipe whose reader has gone
  // Standard output opened for writing here instead (such as /dev/full).
  std::optional<std::filesystem::path> standardOutputTo;
  // With RLIMIT_FSIZE among them SIGXFSZ is ignored, so that a write beyond
  // the limit fails with EFBIG instead of ending the process.
  std::vector<ResourceLimit> limits;
  // Standard output and error go to root/<outputName>-stdout and -stderr, so
  // that runs going on at once keep their own.
  std::string outputName = "launcher";
};

// A temporary folder (its path canonical) holding a home directory, a bin folder for a stand-in
// `open`, and an application bundle whose executable is a copy of the built
// launcher:
//   root/home/
//   root/bin/
//   root/Applications/<bundle>/Contents/{MacOS/<executable>,Info.plist,Resources/}
class BundleSandbox {
 public:
  explicit BundleSandbox(const std::string& bundleName = "Example.app", const std::string& executableName = "Example");
  // Removes the folder, again and again for a while when something still
  // writes into it (a relaunched `open` that ends after the test).
  ~BundleSandbox();
  BundleSandbox(const BundleSandbox&) = delete;
  BundleSandbox& operator=(const BundleSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  const std::filesystem::path& bundle() const { return bundle_; }
  std::filesystem::path contents() const { return bundle_ / "Contents"; }
  std::filesystem::path resources() const { return bundle_ / "Contents" / "Resources"; }
  std::filesystem::path executable() const { return executable_; }
  // home/Library/Application Support/<identifier>/<name>/self-extraction
  std::filesystem::path workspace(const std::string& identifier = "com.example.app",
                                  const std::string& name = "Example") const;

  void writeInfoPlist(const std::string& text);
  // An XML plist with CFBundleIdentifier and CFBundleName.
  void writeStandardInfoPlist(const std::string& identifier = "com.example.app", const std::string& name = "Example");
  void writePayload(const std::string& bytes, const std::string& fileName = "Example.tar.zst");

  // Puts an `open` into bin/ that records its arguments, one per line, its
  // parent's process id ("ppid:") and the descriptors it holds into
  // root/open-record.
  void installRecordingOpen();
  // Puts an `open` into bin/ that does nothing.
  void installSilentOpen();
  std::filesystem::path openRecord() const { return root_ / "open-record"; }
  // Waits (bounded) for the recording `open` to have written its record.
  std::optional<std::string> waitForOpenRecord() const;

  LauncherRun run(const RunOptions& options = {}) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path bundle_;
  std::filesystem::path executable_;
};

// Splits text into lines, each without its "\n"; a last line without "\n"
// is kept as it is.
std::vector<std::string> linesOf(const std::string& text);

// The text with the figure of every "Time taken to ...: {n} ns" line replaced
// by "N", so that whole outputs can be compared.
std::string withTimingsMasked(const std::string& text);

}  // namespace harrowmint::testing
