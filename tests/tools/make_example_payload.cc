// Packs a directory tree into a payload in the launcher's dialect (a symbolic
// link's target is its data), compressed with Zstandard, without any of the
// packing tool's checks: for fixtures that the tool would refuse. App
// developers use harrowmint-pack.
//
//   make_example_payload SOURCE.app OUTPUT.tar.zst [LEVEL]
//   make_example_payload SOURCE.app OUTPUT.tar
//
// With an OUTPUT ending in ".tar" the archive is written uncompressed, one
// entry at a time, so that a tree of any size packs in little memory (the
// benchmark compresses it afterwards with the zstd tool).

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
// Receives the archive one entry at a time.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual void put(const TarBuilder& entry) = 0;
};

class MemorySink : public ArchiveSink {
 public:
  void put(const TarBuilder& entry) override { bytes += entry.bytes(); }
  std::string bytes;
};

class StreamSink : public ArchiveSink {
 public:
  explicit StreamSink(const fs::path& path) : out(path, std::ios::binary | std::ios::trunc) {}
  void put(const TarBuilder& entry) override { out.write(entry.bytes().data(), entry.bytes().size()); }
  std::ofstream out;
};

void addTree(ArchiveSink& sink, const fs::path& base, const fs::path& directory) {
  std::vector<fs::path> children;
  for (const auto& entry : fs::directory_iterator(directory)) children.push_back(entry.path());
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    std::string name = child.lexically_relative(base.parent_path()).string();
    struct stat status;
    if (lstat(child.c_str(), &status) != 0) continue;
    TarBuilder entry;
    if (S_ISLNK(status.st_mode)) {
      sink.put(entry.symlink(name, fs::read_symlink(child).string()));
    } else if (S_ISDIR(status.st_mode)) {
      sink.put(entry.directory(name + "/"));
      addTree(sink, base, child);
    } else if (S_ISREG(status.st_mode)) {
      sink.put(entry.file(name, harrowmint::testing::readFile(child), status.st_mode & 07777));
    }
  }
}

void addArchive(ArchiveSink& sink, const fs::path& source) {
  TarBuilder top;
  sink.put(top.directory(source.filename().string() + "/"));
  addTree(sink, source, source);
  TarBuilder end;
  sink.put(end.end());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_example_payload SOURCE.app OUTPUT.tar.zst [LEVEL]\n"
                 "       make_example_payload SOURCE.app OUTPUT.tar\n";
    return 2;
  }
  fs::path source = fs::absolute(argv[1]).lexically_normal();
  if (source.filename().empty()) source = source.parent_path();
  fs::path output = fs::absolute(argv[2]);
  if (output.extension() == ".tar") {
    StreamSink sink(output);
    addArchive(sink, source);
    sink.out.flush();
    if (!sink.out) {
      std::cerr << "make_example_payload: cannot write " << output << "\n";
      return 1;
    }
    return 0;
  }
  MemorySink sink;
  addArchive(sink, source);
  harrowmint::testing::CompressOptions options;
  options.level = argc > 3 ? std::stoi(argv[3]) : 19;
  options.windowLog = 27;
  harrowmint::testing::writeFile(output, harrowmint::testing::zstdCompress(sink.bytes, options));
  return 0;
}
