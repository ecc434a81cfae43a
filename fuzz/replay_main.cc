// Replays a fuzz target's seeds without libFuzzer, so that an input that is
// known to the corpus and regressed fails the ordinary test run:
//
//   <target>_replay FOLDER...
//
// Every file of the folders, in name order, goes to the target's
// LLVMFuzzerTestOneInput, all in one process as libFuzzer runs them, so that
// what one input leaves behind still meets the next. A finding ends that
// process as it would end a fuzzing run (abort, a sanitizer's report, a
// signal) after the seed it was running is named; the replay then exits
// with that process's status (128 + the signal's number after a signal).
// The targets' scratch folders go below a folder of the replay's own, which
// is removed at the end in every case. Exit status 0 when every seed passed;
// 1 for a folder that cannot be listed or holds no seed, since a replay of
// nothing proves nothing.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak: present only where a sanitizer's run-time is linked.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {
namespace fs = std::filesystem;

// The line naming the seed being run, ready before it runs, so that a signal
// handler can write it without allocating.
std::string runningLine;

void nameTheRunningSeed() {
  if (!runningLine.empty()) static_cast<void>(::write(2, runningLine.data(), runningLine.size()));
}

void onFatalSignal(int number) {
  nameTheRunningSeed();
  ::signal(number, SIG_DFL);
  ::raise(number);
}

bool readSeed(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// All seeds, one after the other; the exit status of the seeds' process.
int replayAll(const std::vector<fs::path>& seeds) {
  // A signal a sanitizer already handles stays its own, so that its report
  // is made; the death callback names the seed then.
  for (int number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction current = {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(number, onFatalSignal);
    }
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nameTheRunningSeed);

  for (const fs::path& seed : seeds) {
    std::string bytes;
    if (!readSeed(seed, bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", seed.c_str());
      return 1;
    }
    runningLine = "replay: seed " + seed.string() + " failed\n";
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  runningLine.clear();
  std::printf("replay: %zu seeds passed\n", seeds.size());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (fs::directory_iterator it(argv[i], error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file()) seeds.push_back(it->path());
    }
    if (error) {
      std::fprintf(stderr, "replay: cannot list %s: %s\n", argv[i], error.message().c_str());
      return 1;
    }
  }
  std::sort(seeds.begin(), seeds.end());
  if (seeds.empty()) {
    std::fprintf(stderr, "replay: no seeds in the folders given\n");
    return 1;
  }

  auto scratch = harrowmint::testing::makeFreshFolder("harrowmint-replay-");
  if (!scratch) {
    std::perror("replay: cannot make a scratch folder");
    return 1;
  }
  ::setenv("TMPDIR", scratch->c_str(), 1);
  // The seeds run in a child, so that the scratch folder goes however a
  // finding ends that child. exit, not return: it leaves the parent's
  // objects alone and still runs a sanitizer's leak check.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    std::perror("replay: fork");
    return 1;
  }
  if (child == 0) std::exit(replayAll(seeds));
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  harrowmint::testing::removeTestTree(*scratch);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
