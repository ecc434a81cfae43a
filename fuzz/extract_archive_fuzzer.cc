// Extraction of arbitrary archives into a fresh workspace. The sandbox root,
// made once per process, holds
//   outside/        a sibling folder with a file and a subfolder,
//   linked/         a folder outside, reached from the workspace only
//                   through the links made there before every input,
//   note.txt        a file beside the workspace,
//   workspace/      made afresh for every input, with
//       to-linked   -> ../linked
//       to-outside  -> <root>/outside (absolute)
//       Example.tar the input.
// After every input, everything below the root except workspace/ must be
// exactly as it was (entries, kinds, modes, sizes, inodes, modification times,
// contents, link targets), and the workspace must still be a real directory;
// any difference aborts. Then the workspace is removed without following
// links. Descriptors the stage keeps open for the run are closed.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "launcher/run_report_printer.h"
#include "unpack/extract_archive.h"

namespace {
using namespace harrowmint;

struct Sandbox {
  std::string root;
  std::string workspace;
  std::string tarPath;
  std::string before;
};

void makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) fuzzing::fail("mkdir", path);
}

void makeLink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) fuzzing::fail("symlink", path);
}

Sandbox& sandbox() {
  static Sandbox* value = [] {
    auto* made = new Sandbox;
    made->root = fuzzing::makeScratchFolder("extract");
    made->workspace = made->root + "/workspace";
    made->tarPath = made->workspace + "/Example.tar";
    makeDirectory(made->root + "/outside");
    fuzzing::writeWholeFile(made->root + "/outside/keep.txt", "kept outside\n");
    makeDirectory(made->root + "/outside/sub");
    fuzzing::writeWholeFile(made->root + "/outside/sub/deeper.txt", "deeper\n");
    makeDirectory(made->root + "/linked");
    fuzzing::writeWholeFile(made->root + "/linked/target.txt", "behind a link\n");
    fuzzing::writeWholeFile(made->root + "/note.txt", "beside the workspace\n");
    made->before = fuzzing::snapshotTree(made->root, {"workspace"});
    return made;
  }();
  return *value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sandbox& s = sandbox();
  makeDirectory(s.workspace);
  makeLink("../linked", s.workspace + "/to-linked");
  makeLink(s.root + "/outside", s.workspace + "/to-outside");
  fuzzing::writeWholeFile(s.tarPath, std::string_view(reinterpret_cast<const char*>(data), size));

  // Every descriptor the stage opens has an owner, so none outlives it here
  // (the run keeps its handles by releasing them, this target does not).
  auto descriptors = fuzzing::openDescriptors();
  {
    ExtractionHandles handles;
    RunReportPrinter printer;
    Status extracted = extractArchive(s.workspace, s.tarPath, handles, printer);
    static_cast<void>(extracted);
  }
  if (fuzzing::openDescriptors() != descriptors) fuzzing::fail("the extraction left a descriptor open");

  if (fuzzing::snapshotTree(s.root, {"workspace"}) != s.before) {
    fuzzing::fail("something outside the workspace changed:\n", fuzzing::snapshotTree(s.root, {"workspace"}));
  }
  struct stat status;
  if (::lstat(s.workspace.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    fuzzing::fail("the workspace is no longer a directory");
  }
  fuzzing::removeTree(s.workspace);
  return 0;
}
