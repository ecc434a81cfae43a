#include "support/bundle_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

BundleSandbox::BundleSandbox(const std::string& bundleName, const std::string& executableName) {
  std::string pattern = (fs::temp_directory_path() / "harrowmint-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, as the launcher's own paths are (the temporary folder of a
  // Mac lies behind links), so that one spelling serves for both.
  root_ = fs::canonical(pattern);
  fs::create_directories(home());
  fs::create_directories(bin());
  bundle_ = root_ / "Applications" / bundleName;
  fs::create_directories(bundle_ / "Contents" / "MacOS");
  fs::create_directories(bundle_ / "Contents" / "Resources");
  executable_ = bundle_ / "Contents" / "MacOS" / executableName;
  fs::copy_file(LAUNCHER_PATH, executable_);
  fs::permissions(executable_, fs::perms(0755));
}

BundleSandbox::~BundleSandbox() {
  // An `open` the launcher started outlives the launcher and may write its
  // record while the folder is being removed, which leaves the folder
  // behind; it is done within moments, so the removal is tried again.
  for (int attempt = 0; attempt < 500 && !removeTestTree(root_); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

fs::path BundleSandbox::workspace(const std::string& identifier, const std::string& name) const {
  return home() / "Library" / "Application Support" / identifier / name / "self-extraction";
}

void BundleSandbox::writeInfoPlist(const std::string& text) { writeFile(contents() / "Info.plist", text); }

void BundleSandbox::writeStandardInfoPlist(const std::string& identifier, const std::string& name) {
  writeInfoPlist(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleExecutable</key>\n\t<string>Example</string>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>" +
      identifier +
      "</string>\n"
      "\t<key>CFBundleName</key>\n\t<string>" +
      name +
      "</string>\n"
      "</dict>\n</plist>\n");
}

void BundleSandbox::writePayload(const std::string& bytes, const std::string& fileName) {
  writeFile(resources() / fileName, bytes);
}

void BundleSandbox::installRecordingOpen() {
  fs::path script = bin() / "open";
  // Its own PATH for mv: the launcher's may hold nothing but the sandbox's
  // bin. The descriptors are listed through /dev/fd, which both systems
  // have.
  writeFile(script,
            "#!/bin/sh\n"
            "PATH=/usr/bin:/bin\n"
            "record='" +
                openRecord().string() +
                "'\n"
                "{ for argument in \"$@\"; do printf 'arg:%s\\n' \"$argument\"; done\n"
                "  printf 'ppid:%s\\n' \"$PPID\"\n"
                "  for fd in /dev/fd/*; do printf 'fd:%s\\n' \"${fd##*/}\"; done\n"
                "} > \"$record.partial\"\n"
                "mv \"$record.partial\" \"$record\"\n");
  fs::permissions(script, fs::perms(0755));
}

void BundleSandbox::installSilentOpen() {
  writeFile(bin() / "open", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin() / "open", fs::perms(0755));
}

std::optional<std::string> BundleSandbox::waitForOpenRecord() const {
  // Generous, so that a loaded machine (sanitizer builds, parallel tests)
  // does not fail a run whose `open` is merely slow; a record that is there
  // ends the wait at once.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (fs::exists(openRecord())) return readFile(openRecord());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

LauncherRun BundleSandbox::run(const RunOptions& options) const {
  std::vector<std::string> environment;
  if (options.environment) {
    environment = *options.environment;
  } else {
    environment = {"HOME=" + home().string(), "PATH=" + bin().string()};
  }
  environment.insert(environment.end(), options.extraEnvironment.begin(), options.extraEnvironment.end());
  fs::path program = options.executable.value_or(executable_);
  std::vector<std::string> arguments = {program.string()};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());

  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  fs::path errorFile = root_ / (options.outputName + "-stderr");
  fs::path outputFile = root_ / (options.outputName + "-stdout");
  int pipeEnds[2] = {-1, -1};
  if (options.standardErrorToClosedPipe) {
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    ::close(pipeEnds[0]);
  }
  int outputPipeEnds[2] = {-1, -1};
  if (options.standardOutputToClosedPipe) {
    if (::pipe(outputPipeEnds) != 0) throw std::runtime_error("pipe failed");
    ::close(outputPipeEnds[0]);
  }

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int input = ::open("/dev/null", O_RDONLY);
    int output = options.standardOutputToClosedPipe ? outputPipeEnds[1]
                                                    : ::open(options.standardOutputTo.value_or(outputFile).c_str(),
                                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int error =
        options.standardErrorToClosedPipe ? pipeEnds[1] : ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(error, 2);
    if (options.standardErrorClosed) ::close(2);
    if (options.standardStreamsClosed) {
      for (int standard = 0; standard <= 2; ++standard) ::close(standard);
    }
    // The launcher starts as from the Finder, with the three standard streams
    // only, so that a test can tell every other descriptor is its own.
    closeDescriptorsFrom(3);
    ::chdir(options.workingDirectory.value_or(root_).c_str());
    // The test runner may have SIGPIPE ignored; the launcher must meet the default.
    ::signal(SIGPIPE, SIG_DFL);
    if (options.group && ::setgid(*options.group) != 0) ::_exit(126);
    if (options.user && ::setuid(*options.user) != 0) ::_exit(126);
    for (const ResourceLimit& limit : options.limits) {
      if (limit.resource == RLIMIT_FSIZE) ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit value = {limit.value, limit.value};
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(125);
    }
    // A pending alarm stays across exec; its default action ends the process.
    if (options.watchdogSeconds > 0) {
      ::signal(SIGALRM, SIG_DFL);
      ::alarm(options.watchdogSeconds);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (options.standardErrorToClosedPipe) ::close(pipeEnds[1]);
  if (options.standardOutputToClosedPipe) ::close(outputPipeEnds[1]);
  int status = 0;
  struct rusage usage = {};
  while (::wait4(child, &status, 0, &usage) < 0) {
  }
  LauncherRun result;
  result.processId = child;
  result.peakResidentKiB = usage.ru_maxrss;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  bool noStandardError =
      options.standardErrorToClosedPipe || options.standardErrorClosed || options.standardStreamsClosed;
  result.standardError = noStandardError ? "" : readFile(errorFile);
  bool noStandardOutput =
      options.standardStreamsClosed || options.standardOutputToClosedPipe || options.standardOutputTo;
  if (!noStandardOutput) result.standardOutput = readFile(outputFile);
  return result;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string withTimingsMasked(const std::string& text) {
  static const std::string kPrefix = "Time taken to ";
  std::string out;
  for (const std::string& line : linesOf(text)) {
    size_t colon = line.find(": ");
    if (line.starts_with(kPrefix) && colon != std::string::npos && line.ends_with(" ns")) {
      std::string figure = line.substr(colon + 2, line.size() - colon - 5);
      bool number = !figure.empty() && figure.find_first_not_of("-0123456789") == std::string::npos;
      if (number) {
        out += line.substr(0, colon + 2) + "N ns\n";
        continue;
      }
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace harrowmint::testing
