#pragma once

// The built harrowmint-pack run as its users meet it, in a sandbox, with the
// apps the tests pack. Built into pack_tests alone (tests/CMakeLists.txt),
// which knows the tool's path.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace harrowmint::testing {

// An XML Info.plist with these three values.
std::string plist(const std::string& identifier, const std::string& name, const std::string& executable);

// A file with content and the bits mode, its folders made as needed.
void writeMode(const std::filesystem::path& path, const std::string& content, mode_t mode);

// The XML property list text in libplist's binary form.
std::string binaryPlist(const std::string& xml);

// The start of a 64-bit arm64 Mach-O: what an app's executable must be for
// pack and verify, which read no more of it.
inline const std::string kAppProgram = std::string("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8) + std::string(24, '\0');

// A small app: identity com.example.app / Example, executable Example (kAppProgram).
void makeApp(const std::filesystem::path& app);

// Whether line is the warning that pack and verify give every unsigned
// app, as the tests' own apps are, or the one verify gives (a refusal with
// --strict) every download pack makes, which nothing signs yet.
bool isUnsignedAppWarning(const std::string& line);
// Whether line is verify's warning or refusal of an unsigned download.
bool isUnsignedDownloadProblem(const std::string& line);
// text without the lines of those warnings.
std::string withoutUnsignedAppWarning(const std::string& text);

// A bundle that --force may replace: a folder with Contents/Info.plist.
void makeOldBundle(const std::filesystem::path& bundle);

// bytes of xorshift output: data that level 19 takes long to compress and
// cannot make smaller, the same in every run.
std::string incompressibleBytes(size_t bytes);

// The built tool started in the background with the sandbox's HOME (and
// extraEnvironment), its standard output and error into tool-stdout and
// tool-stderr in logFolder, and signals as a shell gives them; not waited for.
pid_t startTool(const std::vector<std::string>& arguments, const std::filesystem::path& logFolder,
                const BundleSandbox& sandbox, const std::vector<std::string>& extraEnvironment = {});
// The same for any program: program and its arguments in all.
pid_t startProgram(std::vector<std::string> all, const std::filesystem::path& logFolder, const BundleSandbox& sandbox,
                   const std::vector<std::string>& extraEnvironment = {});

// A folder locked (flock) by another process, as a run of the tool holds
// its working folder while it works: the folder is made, and the lock lasts
// until the holder is destroyed, which ends that process.
class FolderHeldByAnotherRun {
 public:
  explicit FolderHeldByAnotherRun(const std::filesystem::path& folder);
  ~FolderHeldByAnotherRun();
  FolderHeldByAnotherRun(const FolderHeldByAnotherRun&) = delete;
  FolderHeldByAnotherRun& operator=(const FolderHeldByAnotherRun&) = delete;
  bool holding() const { return holder_ > 0; }

 private:
  pid_t holder_ = -1;
};

class PackTool : public ::testing::Test {
 protected:
  // The tool run with arguments in the sandbox, from workingDirectory if
  // given, with toolEnvironment added to the sandbox's environment.
  LauncherRun tool(std::vector<std::string> arguments, std::optional<std::filesystem::path> workingDirectory = {});
  // "pack sourceApp outputApp", then more.
  LauncherRun pack(const std::filesystem::path& sourceApp, const std::filesystem::path& outputApp,
                   std::vector<std::string> more = {});
  // Everything in folder other than the named entries, hidden ones included.
  static std::vector<std::string> leftovers(const std::filesystem::path& folder,
                                            const std::vector<std::string>& expected);

  BundleSandbox sandbox;
  TempDir work;
  std::filesystem::path source = work / "Example.app";
  std::filesystem::path output = work / "Shipped.app";
  std::filesystem::path scriptLauncher = work / "launcher.sh";
  std::vector<std::string> toolEnvironment;  // "NAME=value"
};

class RoundTrip : public PackTool {
 protected:
  // Packs source into the sandbox's bundle and runs the launcher's first
  // start, which must leave the source's tree there as it was.
  void firstStartEqualsSource();
};

}  // namespace harrowmint::testing
