// Hostile payloads, run through the built launcher: size fields and
// extended headers placed around the reader's window.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/hostile_runs.h"
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

TEST(HostilePayload, SizeFields) {
  // Twelve octal digits, the most the field holds: 64 GiB less one byte.
  const std::string huge = "777777777777";
  auto hugeFile = [&](size_t dataBehind) {
    return [=](const std::string&) {
      return TarBuilder()
          .directory("Example.app/")
          .raw(header("Example.app/huge", '0', huge))
          .raw(std::string(dataBehind, 'h'))
          .bytes();
    };
  };
  auto fileSize = [](const std::string& name, uintmax_t size) {
    return [=](const BundleSandbox& sandbox, const std::string&) {
      EXPECT_EQ(fs::file_size(sandbox.workspace() / name), size) << name;
    };
  };
  // With a size field of twelve digits and no NUL, the next field follows at
  // once; it must not be read as part of the size.
  auto twelveDigits = [](const std::string& size, const std::string& data) {
    std::string block = header("Example.app/twelve", '0', size);
    block.replace(136, 12, "123456701234");
    return block + tarPadded(data);
  };
  const std::string target(1024, 't');
  runCases({
      {"a file claiming 64 GiB with 100 bytes behind it",
       hugeFile(100),
       1,
       {"error: UnexpectedEndOfStream"},
       // The first read falls short of its demand before any byte is handed on.
       fileSize("Example.app/huge", 0)},
      {"a file claiming 64 GiB with 8000 bytes behind it",
       hugeFile(8000),
       1,
       {"error: UnexpectedEndOfStream"},
       // The 3072 bytes in the window behind the header (the directory's
       // header came first), then one full 4096-byte read; the next brings
       // the last 832 bytes where it asks for 4096 and fails.
       fileSize("Example.app/huge", 3072 + 4096)},
      {"a link claiming 64 GiB",
       [&](const std::string&) {
         return TarBuilder()
             .directory("Example.app/")
             .raw(header("Example.app/l", '2', huge))
             .raw(target + std::string(2000, 'u'))
             .bytes();
       },
       1,
       {"Warning: Could not create symlink Example.app/l -> " + target + ": error.NameTooLong",
        "error: UnexpectedEndOfStream"}},
      {"an extended header claiming 64 GiB",
       [&](const std::string&) {
         return TarBuilder()
             .directory("Example.app/")
             .raw(header("pax", 'x', huge))
             .raw(std::string(5000, 'p'))
             .bytes();
       },
       1,
       {"error: TarHeadersTooBig"}},
      {"a directory claiming 64 GiB has no data area",
       [&](const std::string&) {
         return TarBuilder()
             .raw(header("Example.app/", '5', huge))
             .file("Example.app/after", "after")
             .bundleContents("Example.app")
             .end()
             .bytes();
       },
       0,
       {kUntarred, kInstalled},
       [](const BundleSandbox& sandbox, const std::string&) {
         EXPECT_EQ(readFile(sandbox.bundle() / "after"), "after");
       }},
      {"a size in base-256 claiming terabytes",
       [](const std::string&) {
         return TarBuilder()
             .directory("Example.app/")
             .raw(header("Example.app/b256", '0', std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12)))
             .end()
             .bytes();
       },
       1,
       {"error: InvalidCharacter"}},
      {"twelve-digit sizes",
       [&](const std::string&) {
         return TarBuilder()
             .directory("Example.app/")
             .raw(twelveDigits("000000001750", std::string(1000, 'd')))
             .raw(header("Example.app/zero", '0', "000000000000"))
             .bundleContents("Example.app")
             .end()
             .bytes();
       },
       0,
       {kUntarred, kInstalled},
       [](const BundleSandbox& sandbox, const std::string&) {
         EXPECT_EQ(readFile(sandbox.bundle() / "twelve"), std::string(1000, 'd'));
         EXPECT_EQ(readFile(sandbox.bundle() / "zero"), "");
       }},
      {"twelve characters with a digit that is not octal",
       [&](const std::string&) {
         return TarBuilder().directory("Example.app/").raw(twelveDigits("000000000018", "x")).end().bytes();
       },
       1,
       {"error: InvalidCharacter"}},
  });
}

// An extended header is passed over only when its data is wholly in the
// 4096-byte window already. Behind the header at the i-th block of a file
// read from the start, with i directory headers before it, the window holds:
// the first fetch reads 4096 bytes; each later fetch reads nothing while 1024
// bytes are buffered and start is at most 3072; at i = 7 start (3584) is past
// 3072, so the window moves to the front and is filled again.
size_t windowBytesBehindHeader(size_t i) {
  size_t inWindow = i % 7;  // the header's block within the current window fill
  return 4096 - 512 * (inWindow + 1);
}

TEST(HostilePayload, ExtendedHeadersAroundTheWindow) {
  const size_t positions[] = {0, 1, 5, 6, 7};
  const size_t sizes[] = {1, 511, 512, 513, 1024, 1025, 2560, 3072, 3073, 3584, 3585, 4096, 4097};
  for (char type : {'x', 'g'}) {
    for (size_t position : positions) {
      for (size_t size : sizes) {
        if (type == 'g' && position != 0) continue;
        SCOPED_TRACE(std::string("type ") + type + ", after " + std::to_string(position) + " headers, size " +
                     std::to_string(size));
        TarBuilder tar;
        tar.directory("Example.app/");
        for (size_t i = 1; i < position; ++i) tar.directory("Example.app/d" + std::to_string(i) + "/");
        // A record that would lead outside if it were applied.
        std::string records = "30 path=" + kUpToRoot + "outside/x\n";
        records.resize(size, 'p');
        if (position == 0) {
          tar = TarBuilder();
          tar.raw(header("pax", type, tarOctal(size, 11))).raw(tarPadded(records)).directory("Example.app/");
        } else {
          tar.raw(header("pax", type, tarOctal(size, 11))).raw(tarPadded(records));
        }
        // Its contents last, so that the headers before stand where they
        // are in the window.
        tar.file("Example.app/after", "after").bundleContents("Example.app").end();

        bool passed = (size + 511) / 512 * 512 <= windowBytesBehindHeader(position);
        BundleSandbox sandbox;
        LauncherRun run = runWatched(sandbox, zstdCompress(tar.bytes()), passed);
        EXPECT_EQ(run.exitStatus, passed ? 0 : 1);
        EXPECT_EQ(withTimingsMasked(run.standardError),
                  expectedAfterDecompression(sandbox, passed ? std::vector<std::string>{kUntarred, kInstalled}
                                                             : std::vector<std::string>{"error: TarHeadersTooBig"}));
        if (passed) {
          EXPECT_EQ(readFile(sandbox.bundle() / "after"), "after");
        }
      }
    }
  }
}

}  // namespace
}  // namespace harrowmint::testing
