// The bundle seal check over a hostile app: a CodeResources (XML or binary,
// as the input gives it) and a small bundle tree beside it, checked as
// verify and pack check an app's signature. The input is the seal's bytes,
// then, after a line "#tree", the tree's entries, each a kind letter, a
// path below the app's Contents and a NUL, then its content and a NUL:
//
//   F<path>\0<content>\0   a file;  D<path>\0\0 a folder;  L<path>\0<target>\0 a link
//
// Paths that would leave the app (absolute, "..", longer than 200 bytes) are
// dropped, and at most 64 entries are made. The app's executable is a small
// Mach-O signed ad hoc as a linker signs, so that the seal is read; an entry
// may replace it or the Info.plist. Besides ASan and UBSan: every problem
// names a path and says why, and the signature's line is never empty.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "pack/seal/bundle_seal.h"
#include "pack/seal/signature_verdict.h"
#include "support/macho_builder.h"

namespace {
constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxPathBytes = 200;

bool pathStaysInside(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes || path.front() == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == ".." || part == ".") return false;
    start = end + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

// Makes the folders above path below root; false when one of them is
// something else, a link above all, which could lead out of the scratch
// folder.
bool makeParents(const std::string& root, std::string_view path) {
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    std::string folder = root + "/" + std::string(path.substr(0, slash));
    mkdir(folder.c_str(), 0755);
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  }
  return true;
}

// A file of content at full, never through a link; what cannot be made is
// left out.
void makeFile(const std::string& full, std::string_view content) {
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (!content.empty()) {
    ssize_t written = write(fd, content.data(), content.size());
    if (written <= 0) break;
    content.remove_prefix(static_cast<size_t>(written));
  }
  close(fd);
}

void makeTree(const std::string& contents, std::string_view tree) {
  size_t made = 0;
  while (!tree.empty() && made < kMaxEntries) {
    const char kind = tree.front();
    size_t pathEnd = tree.find('\0', 1);
    if (pathEnd == std::string_view::npos) return;
    size_t contentEnd = tree.find('\0', pathEnd + 1);
    if (contentEnd == std::string_view::npos) contentEnd = tree.size();
    std::string_view path = tree.substr(1, pathEnd - 1);
    std::string_view content = tree.substr(pathEnd + 1, contentEnd - pathEnd - 1);
    tree.remove_prefix(std::min(tree.size(), contentEnd + 1));
    if (!pathStaysInside(path)) continue;
    ++made;
    if (!makeParents(contents, path)) continue;
    std::string full = contents + "/" + std::string(path);
    if (kind == 'D') {
      mkdir(full.c_str(), 0755);
    } else if (kind == 'L') {
      unlink(full.c_str());
      if (content.find('\0') == std::string_view::npos) (void)symlink(std::string(content).c_str(), full.c_str());
    } else {
      makeFile(full, content);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace harrowmint::pack;
  static const std::string scratch = harrowmint::fuzzing::makeScratchFolder("bundle_seal");
  static const std::string executable = harrowmint::testing::thinMachO(harrowmint::testing::MachOSlice{});
  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kTreeMarker = "\n#tree\n";
  size_t marker = input.find(kTreeMarker);
  std::string_view seal = input.substr(0, marker);
  std::string_view tree =
      marker == std::string_view::npos ? std::string_view() : input.substr(marker + kTreeMarker.size());

  const std::string app = scratch + "/Fuzzed.app";
  const std::string contents = app + "/Contents";
  harrowmint::fuzzing::removeTree(app);
  mkdir(app.c_str(), 0755);
  mkdir(contents.c_str(), 0755);
  mkdir((contents + "/MacOS").c_str(), 0755);
  mkdir((contents + "/_CodeSignature").c_str(), 0755);
  harrowmint::fuzzing::writeWholeFile(contents + "/Info.plist",
                                      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable"
                                      "</key><string>Fuzzed</string></dict></plist>\n");
  harrowmint::fuzzing::writeWholeFile(contents + "/MacOS/Fuzzed", executable);
  harrowmint::fuzzing::writeWholeFile(contents + "/_CodeSignature/CodeResources", seal);
  makeTree(contents, tree);

  BundleSignature signature = checkBundleSignature(app);
  for (const SealProblem& problem : signature.problems) {
    if (problem.why.empty()) harrowmint::fuzzing::fail("a problem that says nothing", problem.path);
  }
  if (signatureLine(signature).empty()) harrowmint::fuzzing::fail("no signature line");
  harrowmint::fuzzing::removeTree(app);
  return 0;
}
