#include "install/relaunch_bundle.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "launcher/base/environment.h"
#include "launcher/base/errno_tables.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/process_calls.h"

namespace harrowmint {

namespace {
constexpr std::string_view kProgramName = "open";
constexpr size_t kCandidateBytes = 1024;
// Directory, "/", the program name and the NUL must fit the candidate buffer.
constexpr size_t kMaxDirectoryAndName = kCandidateBytes - 2;
// How long the child waits for the launcher to end before it starts open
// all the same.
constexpr int kLauncherEndWaitMilliseconds = 2000;

bool searchGoesOn(ErrorName error) {
  return error == ErrorName::FileNotFound || error == ErrorName::NotDir || error == ErrorName::AccessDenied;
}

// Everything the child touches between fork and exec: built before the fork
// so that the child allocates nothing.
struct ChildVectors {
  std::span<char> arena;
  char** arguments = nullptr;
  char** environment = nullptr;
};

size_t roundUpToPointer(size_t bytes) { return (bytes + alignof(char*) - 1) / alignof(char*) * alignof(char*); }

char* appendString(char*& cursor, std::string_view text) {
  char* start = cursor;
  std::memcpy(cursor, text.data(), text.size());
  cursor[text.size()] = '\0';
  cursor += text.size() + 1;
  return start;
}

// One block holds both vectors and every string in them, so that the whole
// set is released at once.
Result<ChildVectors> buildChildVectors(Allocator& allocator, std::string_view bundleRoot,
                                       char* const* processEnvironment) {
  size_t entries = 0;
  size_t stringBytes = kProgramName.size() + 1 + bundleRoot.size() + 1;
  for (char* const* entry = processEnvironment; entry != nullptr && *entry != nullptr; ++entry) {
    ++entries;
    stringBytes += std::strlen(*entry) + 1;
  }
  size_t pointerBytes = (3 + entries + 1) * sizeof(char*);
  size_t total = roundUpToPointer(pointerBytes) + stringBytes;
  auto arena = allocator.allocatePages(total);
  if (!arena) return arena.failure();

  ChildVectors vectors;
  vectors.arena = *arena;
  vectors.arguments = reinterpret_cast<char**>(arena->data());
  vectors.environment = vectors.arguments + 3;
  char* cursor = arena->data() + roundUpToPointer(pointerBytes);
  vectors.arguments[2] = nullptr;
  vectors.arguments[0] = appendString(cursor, kProgramName);
  vectors.arguments[1] = appendString(cursor, bundleRoot);
  for (size_t i = 0; i < entries; ++i) {
    vectors.environment[i] = appendString(cursor, processEnvironment[i]);
  }
  vectors.environment[entries] = nullptr;
  return vectors;
}

int executeCandidate(void*, const char* path, char* const* arguments, char* const* environment) {
  return executeProgram(path, arguments, environment);
}

// A failed write is ignored: nothing in the launcher reads the record, and
// by the time the child writes it the launcher may have ended.
void writeReport(int fd, ErrorName error) {
  char record[8];
  uint64_t code = static_cast<uint64_t>(error);
  for (char& byte : record) {
    byte = static_cast<char>(code & 0xff);
    code >>= 8;
  }
  (void)writeAll(fd, std::string_view(record, sizeof record));
}

// How the child learns that the launcher has ended: the launcher alone
// holds the write end of launcherEnd, which nobody ever writes into, so the
// child's read of it ends when the launcher's exit closes that end. No
// process id is involved: in a new PID namespace the child cannot name its
// parent at all, and a child handed to another process keeps its parent's
// number where that process is the first of the namespace.
[[noreturn]] void runChild(const ChildVectors& vectors, int reportFd, PipeEnds& launcherEnd, bool waitForLauncher) {
  // The child's copy of the write end first, so that the launcher's is the
  // only one left.
  launcherEnd.writeEnd.close();
  // The launcher is a running instance of the very bundle identifier that
  // open is asked to start; while it runs, LaunchServices may bring that
  // ending instance forward instead of starting the app just installed, and
  // no window would open. The launcher ends right after the fork, so the
  // wait is short; bounded, so that a launcher held up cannot keep the app
  // from starting.
  if (waitForLauncher) (void)waitForWritersToClose(launcherEnd.readEnd.get(), kLauncherEndWaitMilliseconds);
  // PATH is read from the copied vector, which holds the same entries as the
  // process environment, so that nothing outside the prepared memory is used.
  auto outcome = startOpenAlongSearchList(environmentValue(vectors.environment, "PATH"), vectors.arguments,
                                          vectors.environment, &executeCandidate, nullptr);
  writeReport(reportFd, outcome ? ErrorName::Unexpected : outcome.error());
  endChildProcess(1);
}

}  // namespace

Status startOpenAlongSearchList(std::optional<std::string_view> searchList, char* const* arguments,
                                char* const* environment, StartCandidate start, void* context) {
  std::string_view remaining = searchList.value_or(kDefaultSearchList);
  char candidate[kCandidateBytes];
  bool denied = false;
  std::optional<ErrorName> lastError;
  while (!remaining.empty()) {
    size_t colon = remaining.find(':');
    std::string_view directory = remaining.substr(0, colon);
    remaining = colon == std::string_view::npos ? std::string_view() : remaining.substr(colon + 1);
    // An empty piece would otherwise mean the current directory.
    if (directory.empty()) continue;
    if (directory.size() + kProgramName.size() > kMaxDirectoryAndName) {
      return Failure{ErrorName::NameTooLong};
    }
    std::memcpy(candidate, directory.data(), directory.size());
    candidate[directory.size()] = '/';
    std::memcpy(candidate + directory.size() + 1, kProgramName.data(), kProgramName.size());
    candidate[directory.size() + 1 + kProgramName.size()] = '\0';

    int code = start(context, candidate, arguments, environment);
    if (code == 0) return {};
    ErrorName error = executeErrorName(code);
    if (!searchGoesOn(error)) return Failure{error};
    if (error == ErrorName::AccessDenied) denied = true;
    lastError = error;
  }
  if (denied) return Failure{ErrorName::AccessDenied};
  return Failure{lastError.value_or(ErrorName::FileNotFound)};
}

void relaunchBundle(Allocator& allocator, std::string_view bundleRoot, char* const* environment, RunReport& report) {
  auto vectors = buildChildVectors(allocator, bundleRoot, environment);
  if (!vectors) return report.spawnFailed(vectors.error());

  auto childReport = makeCloseOnExecPipe();
  if (!childReport) {
    allocator.releasePages(vectors->arena);
    return report.spawnFailed(childReport.error());
  }
  auto launcherEnd = makeCloseOnExecPipe();
  if (!launcherEnd) {
    allocator.releasePages(vectors->arena);
    return report.spawnFailed(launcherEnd.error());
  }

  // The first process of a PID namespace (a container's init) takes every
  // process of the namespace with it when it ends, the child among them: so
  // there the child starts open at once, and the launcher ends only once the
  // child has. No Mac runs the launcher as the first process.
  const bool endsItsNamespace = currentProcessId() == 1;
  auto child = forkProcess();
  if (!child) {
    allocator.releasePages(vectors->arena);
    return report.spawnFailed(child.error());
  }
  if (*child == 0) runChild(*vectors, childReport->writeEnd.get(), *launcherEnd, !endsItsNamespace);

  // The launcher's part ends here: the child's report is never read, and the
  // child is waited for only by the first process of a namespace.
  // Descriptors are left for the exit to close: exit runs no destructor of
  // this frame, and the write end of launcherEnd must stay open until then.
  if (endsItsNamespace) (void)waitForChild(*child);
  allocator.releasePages(vectors->arena);
  endProcess(0);
}

}  // namespace harrowmint
