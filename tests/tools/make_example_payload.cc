// Packs a directory tree into a payload in the launcher's dialect (a symbolic
// link's target is its data), compressed with Zstandard, without any of the
// packing tool's checks: for fixtures that the tool would refuse. App
// developers use harrowmint-pack.
//
//   make_example_payload SOURCE.app OUTPUT.tar.zst [LEVEL]

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace fs = std::filesystem;
using harrowmint::testing::TarBuilder;

namespace {
void addTree(TarBuilder& tar, const fs::path& base, const fs::path& directory) {
  std::vector<fs::path> children;
  for (const auto& entry : fs::directory_iterator(directory)) children.push_back(entry.path());
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    std::string name = child.lexically_relative(base.parent_path()).string();
    struct stat status;
    if (lstat(child.c_str(), &status) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      tar.symlink(name, fs::read_symlink(child).string());
    } else if (S_ISDIR(status.st_mode)) {
      tar.directory(name + "/");
      addTree(tar, base, child);
    } else if (S_ISREG(status.st_mode)) {
      tar.file(name, harrowmint::testing::readFile(child), status.st_mode & 07777);
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_example_payload SOURCE.app OUTPUT.tar.zst [LEVEL]\n";
    return 2;
  }
  fs::path source = fs::absolute(argv[1]).lexically_normal();
  if (source.filename().empty()) source = source.parent_path();
  TarBuilder tar;
  tar.directory(source.filename().string() + "/");
  addTree(tar, source, source);
  tar.end();
  harrowmint::testing::CompressOptions options;
  options.level = argc > 3 ? std::stoi(argv[3]) : 19;
  options.windowLog = 27;
  harrowmint::testing::writeFile(argv[2], harrowmint::testing::zstdCompress(tar.bytes(), options));
  return 0;
}
