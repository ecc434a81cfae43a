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
  // How much of it the reader hands on is TarReader's; the extraction keeps
  // what came.
  auto fileKept = [](const std::string& name) {
    return [=](const BundleSandbox& sandbox, const std::string&) {
      EXPECT_TRUE(fs::is_regular_file(sandbox.workspace() / name)) << name;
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
       fileKept("Example.app/huge")},
      {"a file claiming 64 GiB with 8000 bytes behind it",
       hugeFile(8000),
       1,
       {"error: UnexpectedEndOfStream"},
       fileKept("Example.app/huge")},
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

// The reader's window decides which extended headers are passed over
// (TarReader's own table); through the launcher, one that is passed over
// is never applied, and one that is not ends the run with its error.
TEST(HostilePayload, ExtendedHeadersAroundTheWindow) {
  struct Case {
    size_t size;
    bool passed;
  };
  for (Case c : {Case{512, true}, Case{3073, false}}) {
    SCOPED_TRACE("an extended header of " + std::to_string(c.size) + " bytes after the bundle's directory");
    // A record that would lead outside if it were applied.
    std::string records = "30 path=" + kUpToRoot + "outside/x\n";
    records.resize(c.size, 'p');
    TarBuilder tar;
    tar.directory("Example.app/").raw(header("pax", 'x', tarOctal(c.size, 11))).raw(tarPadded(records));
    tar.file("Example.app/after", "after").bundleContents("Example.app").end();

    BundleSandbox sandbox;
    LauncherRun run = runWatched(sandbox, zstdCompress(tar.bytes()), c.passed);
    EXPECT_EQ(run.exitStatus, c.passed ? 0 : 1);
    EXPECT_EQ(withTimingsMasked(run.standardError),
              expectedAfterDecompression(sandbox, c.passed ? std::vector<std::string>{kUntarred, kInstalled}
                                                           : std::vector<std::string>{"error: TarHeadersTooBig"}));
    if (c.passed) {
      EXPECT_EQ(readFile(sandbox.bundle() / "after"), "after");
    }
  }
}

}  // namespace
}  // namespace harrowmint::testing
