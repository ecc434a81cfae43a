// The tar reader and the Zstandard stage over memory-backed files (memfd, and
// a workspace folder in /dev/shm for the stage's tar file), so that their own
// cost is measured without a disk underneath.
//
//   harrowmint_micro_bench [--benchmark_filter=...] [other Google Benchmark flags]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "launcher/base/allocator.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/timestamp.h"
#include "launcher/run_report_printer.h"
#include "support/tar_builder.h"
#include "support/zstd_frames.h"
#include "unpack/decompress_payload.h"
#include "unpack/tar_reader.h"

namespace {

using harrowmint::testing::TarBuilder;

// A fixed mix like an app's tree: many small files, some large, a folder
// every 16 files and a link every 64. The data is text-like, so that it
// compresses about as well as real programs and documentation do.
std::string sampleArchive(size_t files, uint64_t seed) {
  TarBuilder tar;
  tar.directory("Sample.app/");
  std::string data;
  uint64_t state = seed;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  static const char* const kWords[] = {"launcher ", "bundle ", "archive ", "window ", "frame ",
                                       "entry ",    "header ", "\n",       "0x7f3a ", "return "};
  for (size_t i = 0; i < files; ++i) {
    std::string folder("Sample.app/Contents/d");
    folder += std::to_string(i / 16);
    folder += '/';
    if (i % 16 == 0) tar.directory(folder);
    // Sizes from a few bytes to about 256 KiB, most of them small.
    size_t size = (next() % 4 == 0) ? next() % 262144 : next() % 8192;
    data.clear();
    while (data.size() < size) data += kWords[next() % 10];
    data.resize(size);
    std::string file = std::to_string(i);
    tar.file(folder + 'f' + file, data);
    if (i % 64 == 0) tar.symlink(folder + 'l' + file, 'f' + file);
  }
  tar.end();
  return tar.bytes();
}

int memoryFile(const std::string& bytes) {
  int fd = memfd_create("harrowmint-bench", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) return -1;
    done += static_cast<size_t>(wrote);
  }
  return fd;
}

const std::string& archive() {
  static const std::string bytes = sampleArchive(1000, 42);
  return bytes;
}

// Made once per level: the library calls a benchmark function again for each
// repetition, and level 19 takes many seconds.
const std::string& compressedArchive(int level) {
  static std::map<int, std::string> payloads;
  auto found = payloads.find(level);
  if (found != payloads.end()) return found->second;
  harrowmint::testing::CompressOptions options;
  options.level = level;
  options.windowLog = 27;
  return payloads.emplace(level, harrowmint::testing::zstdCompress(archive(), options)).first->second;
}

// Every entry and every data byte through the reader; the sink only counts.
void BM_TarReader(benchmark::State& state) {
  int fd = memoryFile(archive());
  if (fd < 0) {
    state.SkipWithError("memfd_create failed");
    return;
  }
  uint64_t entries = 0;
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    harrowmint::TarReader reader(fd);
    uint64_t bytes = 0;
    harrowmint::LinkTargetBuffer target;
    for (;;) {
      auto next = reader.nextEntry();
      if (!next) {
        state.SkipWithError("the reader failed");
        break;
      }
      if (!next->has_value()) break;
      ++entries;
      const harrowmint::TarEntry& entry = **next;
      if (entry.kind == harrowmint::TarEntryKind::RegularFile) {
        auto copied = reader.copyData([&bytes](std::string_view piece) -> harrowmint::Status {
          bytes += piece.size();
          return {};
        });
        if (!copied) state.SkipWithError("copyData failed");
      } else if (entry.kind == harrowmint::TarEntryKind::SymbolicLink && entry.size > 0) {
        if (!reader.readLinkTarget(target)) state.SkipWithError("readLinkTarget failed");
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive().size()));
  state.SetItemsProcessed(static_cast<int64_t>(entries));
  close(fd);
}
BENCHMARK(BM_TarReader)->Unit(benchmark::kMillisecond);

// The whole stage, window allocation included, from a memfd payload into a
// tar file in /dev/shm. Its two progress lines go to /dev/null.
void BM_DecompressPayload(benchmark::State& state) {
  const std::string& payload = compressedArchive(static_cast<int>(state.range(0)));
  int payloadFd = memoryFile(payload);
  char folder[] = "/dev/shm/harrowmint-bench-XXXXXX";
  if (payloadFd < 0 || mkdtemp(folder) == nullptr) {
    state.SkipWithError("no memory-backed files");
    return;
  }
  const std::string tarPath = std::string(folder) + "/Sample.tar";
  int savedError = dup(2);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    lseek(payloadFd, 0, SEEK_SET);
    harrowmint::Allocator allocator;
    harrowmint::PayloadResources resources;
    resources.payload = harrowmint::FileHandle(dup(payloadFd));  // the stage closes its payload handle
    dup2(devNull, 2);
    harrowmint::RunReportPrinter printer;
    harrowmint::Status decompressed =
        harrowmint::decompressPayload(allocator, resources, tarPath, harrowmint::currentTimestamp(), printer);
    harrowmint::releasePayloadResources(allocator, resources);
    dup2(savedError, 2);
    if (!decompressed) state.SkipWithError("the stage failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive().size()));
  state.counters["ratio"] = static_cast<double>(archive().size()) / static_cast<double>(payload.size());
  close(devNull);
  close(savedError);
  close(payloadFd);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DecompressPayload)->Arg(3)->Arg(19)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
