// Payloads an attacker or a broken build could ship, run through the built
// launcher. Each run must end with status 0 or 1 and a named error, print
// exactly the expected lines, and leave everything outside the workspace
// (and, when the run installs, the bundle's place) as it was: a folder
// beside the sandbox's home, which escaping names and links aim at, a file
// in the home and a file beside the workspace are watched.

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
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "Harrowmint self-extractor v1.3 starting...";
// From the workspace (home/Library/Application Support/<id>/<name>/
// self-extraction) six steps up reach the sandbox root.
const std::string kUpToRoot = "../../../../../../";
const std::string kUntarred = "Time taken to untar: N ns";
const std::string kInstalled = "bundleFileName: Example.app";

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

// The whole standard error of a run that got past decompression.
std::string expectedAfterDecompression(const BundleSandbox& sandbox, const std::vector<std::string>& rest) {
  std::string text = kBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " +
                     (sandbox.workspace() / "Example.tar").string() + "\nTime taken to decompress: N ns\n";
  for (const std::string& line : rest) text += line + "\n";
  return text;
}

std::string header(const std::string& name, char type, const std::string& size = "00000000000",
                   const std::string& prefix = "", const std::string& magic = std::string("ustar\0", 6)) {
  TarHeaderFields fields;
  fields.name = name;
  fields.typeFlag = type;
  fields.size = size;
  fields.prefix = prefix;
  fields.magic = magic;
  return tarHeader(fields);
}

// Runs the sandbox on the payload with the surroundings watched; a run that
// reaches the relaunch may change the bundle's place and nothing else.
LauncherRun runWatched(BundleSandbox& sandbox, const std::string& payload, bool installs,
                       const std::vector<std::string>& alsoSkipped = {}) {
  sandbox.writeStandardInfoPlist();
  sandbox.writePayload(payload);
  sandbox.installRecordingOpen();
  placeWatchedSurroundings(sandbox);
  TreeSnapshot before = snapshotOutsideWorkspace(sandbox, installs, alsoSkipped);
  LauncherRun run = sandbox.run();
  if (run.exitStatus == 0) {
    EXPECT_TRUE(sandbox.waitForOpenRecord().has_value()) << "open was not started";
  }
  TreeSnapshot after = snapshotOutsideWorkspace(sandbox, installs, alsoSkipped);
  EXPECT_TRUE(before == after) << describeDifferences(before, after);
  EXPECT_EQ(run.standardOutput, "");
  return run;
}

struct Case {
  std::string label;
  // Given the absolute path of the watched outside folder.
  std::function<std::string(const std::string& outside)> archive;
  int exitStatus;
  // Every line after the decompression line; "{outside}" stands for the
  // outside folder's path.
  std::vector<std::string> rest;
  // What must stand in the workspace or the installed bundle afterwards.
  std::function<void(const BundleSandbox&, const std::string& outside)> check = nullptr;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSandbox sandbox;
    const std::string outside = (sandbox.root() / kOutsideFolder).string();
    LauncherRun run = runWatched(sandbox, zstdCompress(c.archive(outside)), c.exitStatus == 0);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    std::vector<std::string> rest;
    for (const std::string& line : c.rest) rest.push_back(replaced(line, "{outside}", outside));
    EXPECT_EQ(withTimingsMasked(run.standardError), expectedAfterDecompression(sandbox, rest));
    if (c.check) c.check(sandbox, outside);
  }
}

bool isLink(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

TEST(HostilePayload, NamesThatLeadOutOfTheWorkspace) {
  const std::vector<std::string> refused = {"error: BadPathName"};
  auto fileAt = [](std::string name) {
    return [name](const std::string& outside) {
      return TarBuilder().directory("Example.app/").file(replaced(name, "{outside}", outside), "escaped").end().bytes();
    };
  };
  auto rawEntry = [](std::function<std::string(const std::string&)> make) {
    return [make](const std::string& outside) {
      return TarBuilder().directory("Example.app/").raw(make(outside)).raw(tarPadded("escaped")).end().bytes();
    };
  };
  auto linkTo = [](const std::string& name, const std::string& target, const std::string& then) {
    return [=](const std::string& outside) {
      TarBuilder tar;
      tar.directory("Example.app/").symlink(name, replaced(target, "{outside}", outside));
      if (then.ends_with("/")) {
        tar.directory(then);
      } else if (then.ends_with("@")) {
        tar.symlink(then.substr(0, then.size() - 1), "x");
      } else {
        tar.file(then, "planted");
      }
      return tar.end().bytes();
    };
  };
  auto linkStays = [](const std::string& name) {
    return [name](const BundleSandbox& sandbox, const std::string&) {
      EXPECT_TRUE(isLink(sandbox.workspace() / name)) << name;
    };
  };

  runCases({
      {"absolute file name", fileAt("{outside}/escaped"), 1, refused},
      {"absolute directory name",
       [](const std::string& outside) { return TarBuilder().directory(outside + "/escaped-dir/").end().bytes(); }, 1,
       refused},
      {"absolute link name",
       [](const std::string& outside) { return TarBuilder().symlink(outside + "/escaped-link", "x").end().bytes(); },
       1, refused},
      {"the root alone as a directory", [](const std::string&) { return TarBuilder().directory("/").end().bytes(); },
       1, refused},
      {"leading ..", fileAt(kUpToRoot + "outside/escaped"), 1, refused},
      {".. alone as a directory", [](const std::string&) { return TarBuilder().directory("..").end().bytes(); }, 1,
       refused},
      {"../ as a directory", [](const std::string&) { return TarBuilder().directory("../").end().bytes(); }, 1,
       refused},
      {".. in the middle, escaping", fileAt("Example.app/../" + kUpToRoot + "outside/escaped"), 1, refused},
      {".. in the middle, staying inside", fileAt("Example.app/../Example.app/x"), 1, refused},
      {"trailing .. of a directory",
       [](const std::string&) { return TarBuilder().directory("Example.app/Contents/..").end().bytes(); }, 1,
       refused},
      {"trailing .. of a file", fileAt("Example.app/.."), 1, refused},
      {".. after ./ and //", fileAt("./Example.app//./../" + kUpToRoot + "outside/escaped"), 1, refused},
      {"link named with ..",
       [](const std::string&) { return TarBuilder().symlink(kUpToRoot + "outside/escaped-link", "x").end().bytes(); },
       1, refused},
      {"prefix field .. with an innocent name",
       rawEntry([](const std::string&) {
         return header("outside/escaped", '0', "00000000007", kUpToRoot.substr(0, kUpToRoot.size() - 1));
       }),
       1, refused},
      {"prefix field that is fine, name that climbs out of it",
       rawEntry([](const std::string&) {
         return header("../../../" + kUpToRoot + "outside/escaped", '0', "00000000007", "Example.app/Contents");
       }),
       1, refused},
      {"absolute prefix field",
       rawEntry([](const std::string& outside) { return header("escaped", '0', "00000000007", outside); }), 1,
       refused},
      {"link to an outside folder, then a file below it",
       linkTo("Example.app/out", "{outside}/target", "Example.app/out/planted"), 1, refused,
       linkStays("Example.app/out")},
      {"relative link to outside, then a directory below it",
       linkTo("Example.app/out", "../" + kUpToRoot + "outside/target", "Example.app/out/made/"), 1, refused,
       linkStays("Example.app/out")},
      {"link to outside, then a link below it", linkTo("Example.app/out", "{outside}/target", "Example.app/out/l@"),
       1, refused, linkStays("Example.app/out")},
      {"link to an outside file, then a file of the link's own name",
       linkTo("Example.app/out", "{outside}/target/kept.txt", "Example.app/out"), 1, refused,
       linkStays("Example.app/out")},
      {"link chain a -> b -> outside, then a file below a",
       [](const std::string& outside) {
         return TarBuilder()
             .symlink("Example.app/a", "b")
             .symlink("Example.app/b", outside + "/target")
             .file("Example.app/a/planted", "planted")
             .end()
             .bytes();
       },
       1, refused, linkStays("Example.app/a")},
      {"link to the outside's parent, then a file two levels below it",
       linkTo("Example.app/c", "{outside}", "Example.app/c/target/planted"), 1, refused,
       linkStays("Example.app/c")},
  });
}

TEST(HostilePayload, NamesThatStayInside) {
  const std::string control = "Example.app/Contents/Resources/ctl-\x01\x02\x1b[31m\t\r\x7f";
  const std::string high = "Example.app/Contents/Resources/high-\x80\xff\xc3\xa9\xe2\x80\xae";
  const std::string newlineDirectory = "Example.app/new\nline/";
  const std::string nulTarget("abc\0def", 7);
  runCases({
      {"control bytes and bytes above 0x7F",
       [&](const std::string&) {
         return TarBuilder()
             .directory("Example.app/")
             .file(control, "control")
             .file(high, "high")
             .directory(newlineDirectory)
             .symlink("Example.app/link-\xfe", "\x01\xff")
             .end()
             .bytes();
       },
       0, {kUntarred, kInstalled},
       [&](const BundleSandbox& sandbox, const std::string&) {
         fs::path installed = sandbox.bundle().parent_path();
         EXPECT_EQ(readFile(installed / control), "control");
         EXPECT_EQ(readFile(installed / high), "high");
         EXPECT_TRUE(fs::is_directory(installed / newlineDirectory));
         EXPECT_EQ(fs::read_symlink(installed / "Example.app/link-\xfe").string(), "\x01\xff");
       }},
      {"dots that are not ..; a prefix under a GNU magic is not applied",
       [](const std::string&) {
         return TarBuilder()
             .directory("Example.app/")
             .file("Example.app/...", "three")
             .file("Example.app/..x", "dotdotx")
             .file("Example.app/x..", "xdotdot")
             .raw(header("Example.app/gnu", '0', "00000000003", kUpToRoot + "outside", "ustar "))
             .raw(tarPadded("gnu"))
             .end()
             .bytes();
       },
       0, {kUntarred, kInstalled},
       [](const BundleSandbox& sandbox, const std::string&) {
         EXPECT_EQ(readFile(sandbox.bundle() / "..."), "three");
         EXPECT_EQ(readFile(sandbox.bundle() / "..x"), "dotdotx");
         EXPECT_EQ(readFile(sandbox.bundle() / "x.."), "xdotdot");
         EXPECT_EQ(readFile(sandbox.bundle() / "gnu"), "gnu");
       }},
      {"a link without a target makes nothing, whatever its name",
       [](const std::string& outside) {
         return TarBuilder()
             .directory("Example.app/")
             .raw(header(kUpToRoot + "outside/escaped-link", '2'))
             .raw(header(outside + "/escaped-link", '2'))
             .end()
             .bytes();
       },
       0, {kUntarred, kInstalled}},
      {"a link over an earlier directory is refused with a warning; the directory stays real",
       [](const std::string& outside) {
         return TarBuilder()
             .directory("Example.app/d/")
             .file("Example.app/d/inner.txt", "inner")
             .symlink("Example.app/d", outside + "/target")
             .file("Example.app/d/after.txt", "after")
             .end()
             .bytes();
       },
       0,
       {"Warning: Could not create symlink Example.app/d -> {outside}/target: error.PathAlreadyExists", kUntarred,
        kInstalled},
       [](const BundleSandbox& sandbox, const std::string&) {
         fs::path d = sandbox.bundle() / "d";
         EXPECT_FALSE(isLink(d));
         EXPECT_EQ(readFile(d / "inner.txt"), "inner");
         EXPECT_EQ(readFile(d / "after.txt"), "after");
       }},
      {"a link over an earlier link or file is replaced, never followed",
       [](const std::string& outside) {
         return TarBuilder()
             .directory("Example.app/")
             .symlink("Example.app/l", outside + "/target/kept.txt")
             .symlink("Example.app/l", outside + "/target")
             .file("Example.app/f", "plain")
             .symlink("Example.app/f", outside + "/secret.txt")
             .end()
             .bytes();
       },
       0, {kUntarred, kInstalled},
       [](const BundleSandbox& sandbox, const std::string& outside) {
         EXPECT_EQ(fs::read_symlink(sandbox.bundle() / "l").string(), outside + "/target");
         EXPECT_EQ(fs::read_symlink(sandbox.bundle() / "f").string(), outside + "/secret.txt");
       }},
      {"a link target holding a NUL byte is not made",
       [&](const std::string&) {
         return TarBuilder().directory("Example.app/").symlink("Example.app/nul", nulTarget).end().bytes();
       },
       0,
       {"Warning: Could not create symlink Example.app/nul -> " + nulTarget + ": error.BadPathName", kUntarred,
        kInstalled},
       [](const BundleSandbox& sandbox, const std::string&) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.bundle() / "nul")));
       }},
  });
}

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
      {"a file claiming 64 GiB with 100 bytes behind it", hugeFile(100), 1, {"error: UnexpectedEndOfStream"},
       // The first read falls short of its demand before any byte is handed on.
       fileSize("Example.app/huge", 0)},
      {"a file claiming 64 GiB with 8000 bytes behind it", hugeFile(8000), 1, {"error: UnexpectedEndOfStream"},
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
         return TarBuilder().directory("Example.app/").raw(header("pax", 'x', huge)).raw(std::string(5000, 'p')).bytes();
       },
       1, {"error: TarHeadersTooBig"}},
      {"a directory claiming 64 GiB has no data area",
       [&](const std::string&) {
         return TarBuilder()
             .raw(header("Example.app/", '5', huge))
             .file("Example.app/after", "after")
             .end()
             .bytes();
       },
       0, {kUntarred, kInstalled},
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
       1, {"error: InvalidCharacter"}},
      {"twelve-digit sizes",
       [&](const std::string&) {
         return TarBuilder()
             .directory("Example.app/")
             .raw(twelveDigits("000000001750", std::string(1000, 'd')))
             .raw(header("Example.app/zero", '0', "000000000000"))
             .end()
             .bytes();
       },
       0, {kUntarred, kInstalled},
       [](const BundleSandbox& sandbox, const std::string&) {
         EXPECT_EQ(readFile(sandbox.bundle() / "twelve"), std::string(1000, 'd'));
         EXPECT_EQ(readFile(sandbox.bundle() / "zero"), "");
       }},
      {"twelve characters with a digit that is not octal",
       [&](const std::string&) { return TarBuilder().directory("Example.app/").raw(twelveDigits("000000000018", "x")).end().bytes(); },
       1, {"error: InvalidCharacter"}},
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
        tar.file("Example.app/after", "after").end();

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

TEST(HostilePayload, OneHundredThousandSmallEntries) {
  constexpr int kDirectories = 100, kFilesEach = 1000;
  std::string tar = TarBuilder().directory("Example.app/").bytes();
  tar.reserve(size_t{kDirectories} * kFilesEach * 1024 + 4096);
  auto nameOf = [](int d, int f) {
    return "Example.app/Contents/Resources/d" + std::to_string(d) + "/f" + std::to_string(f);
  };
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f) {
      std::string data = "entry " + std::to_string(d * kFilesEach + f) + "\n";
      TarHeaderFields fields;
      fields.name = nameOf(d, f);
      fields.size = tarOctal(data.size(), 11);
      tar += tarHeader(fields);
      tar += tarPadded(data);
    }
  }
  tar += std::string(1024, '\0');

  BundleSandbox sandbox;
  LauncherRun run = runWatched(sandbox, zstdCompress(tar, {.level = 1}), true);
  tar = std::string();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(withTimingsMasked(run.standardError), expectedAfterDecompression(sandbox, {kUntarred, kInstalled}));

  size_t files = 0;
  for (auto& entry : fs::recursive_directory_iterator(sandbox.bundle() / "Contents/Resources")) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, size_t{kDirectories} * kFilesEach);
  for (int n : {0, 1, 999, 1000, 54321, 99999}) {
    int d = n / kFilesEach, f = n % kFilesEach;
    EXPECT_EQ(readFile(sandbox.root() / "Applications" / nameOf(d, f)), "entry " + std::to_string(n) + "\n");
  }
}

// Makes count nested directories named component below dir, one relative
// step at a time (the whole path is longer than the system accepts), with a
// file in every tenth and a link to outside at the bottom.
void makeDeepChain(const fs::path& dir, const std::string& component, int count, const std::string& linkTarget) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < count; ++level) {
    ASSERT_EQ(::mkdirat(fd, component.c_str(), 0755), 0) << level;
    if (level % 10 == 0) {
      int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ASSERT_EQ(::write(file, "old", 3), 3);
      ::close(file);
    }
    int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
  }
  ASSERT_EQ(::symlinkat(linkTarget.c_str(), fd, "outside-link"), 0);
  ::close(fd);
}

// Removes what makeDeepChain left, should the launcher not have.
void removeDeepChain(const fs::path& dir, const std::string& component) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<int> chain = {fd};
  for (;;) {
    int next = ::openat(chain.back(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    chain.push_back(next);
  }
  for (size_t i = chain.size(); i-- > 0;) {
    ::unlinkat(chain[i], "file", 0);
    ::unlinkat(chain[i], "outside-link", 0);
    if (i > 0) ::unlinkat(chain[i - 1], component.c_str(), AT_REMOVEDIR);
    ::close(chain[i]);
  }
}

TEST(HostilePayload, TheDeepestTreeBelowADeeperOldWorkspace) {
  // 128 levels of "a/": a full name of 256 bytes, a 155-byte prefix and a
  // 100-byte name.
  std::string deepest;
  for (int i = 0; i < 128; ++i) deepest += "a/";
  ASSERT_EQ(deepest.size(), 256u);
  const std::string deepFile = deepest.substr(0, 254) + "f";
  std::string tar = TarBuilder().directory("Example.app/").directory(deepest).file(deepFile, "deep").end().bytes();

  BundleSandbox sandbox;
  const std::string component = "old-workspace-level";
  fs::create_directories(sandbox.workspace());
  makeDeepChain(sandbox.workspace(), component, 300, (sandbox.root() / kOutsideFolder / "target").string());
  LauncherRun run = runWatched(sandbox, zstdCompress(tar), true);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(withTimingsMasked(run.standardError), expectedAfterDecompression(sandbox, {kUntarred, kInstalled}));

  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.workspace() / component))) << "old workspace left behind";
  EXPECT_TRUE(fs::is_directory(sandbox.workspace() / deepest));
  EXPECT_EQ(readFile(sandbox.workspace() / deepFile), "deep");
  EXPECT_EQ(readFile(sandbox.root() / kOutsideFolder / "target" / "kept.txt"), "links point here");
  removeDeepChain(sandbox.workspace(), component);
}

TEST(HostilePayload, AGibibyteFileOfRleBlocksIsDecodedWithBoundedMemory) {
  constexpr uint32_t kBlock = 131072;
  constexpr int kBlocks = 8192;
  constexpr uint64_t kSize = uint64_t{kBlock} * kBlocks;  // 1 GiB
  auto byteOf = [](int block) { return static_cast<char>('a' + block % 26); };
  TarHeaderFields fields;
  fields.name = "Example.app/big";
  fields.size = tarOctal(kSize, 11);
  // Window descriptor 0x38: 128 KiB, the largest block.
  std::string payload = zstdFrameHeader(0x00, "\x38") + zstdRawBlock(tarHeader(fields), false);
  for (int i = 0; i < kBlocks; ++i) payload += zstdRleBlock(byteOf(i), kBlock, false);
  payload += zstdRleBlock('\0', 1024, true);

  BundleSandbox sandbox;
  // Two GiB written to the disk would hold up every other test's file
  // system work while they are written back, so the home and the bundle go
  // onto one tmpfs (one volume, so that the swap can rename).
  std::vector<std::string> alsoSkipped;
  TmpfsMount memory(sandbox.home(), "3g");
  if (memory.mounted()) {
    fs::path applications = sandbox.root() / "Applications";
    fs::path onTmpfs = sandbox.home() / "Applications";
    fs::copy(applications, onTmpfs, fs::copy_options::recursive);
    fs::remove_all(applications);
    fs::create_directory_symlink(onTmpfs, applications);
    alsoSkipped.push_back("home/Applications/Example.app");
  }
  LauncherRun run = runWatched(sandbox, payload, true, alsoSkipped);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(withTimingsMasked(run.standardError), expectedAfterDecompression(sandbox, {kUntarred, kInstalled}));
  // The 128 MiB window and little else, for a file eight times its size.
  EXPECT_LT(run.peakResidentKiB, 200 * 1024);

  fs::path big = sandbox.bundle() / "big";
  fs::path tarFile = sandbox.workspace() / "Example.tar";
  EXPECT_EQ(fs::file_size(tarFile), 512 + kSize + 1024);
  ASSERT_EQ(fs::file_size(big), kSize);
  int fd = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int block : {0, 1, 25, 26, 4095, 4096, 8191}) {
    for (uint32_t within : {0u, 1u, kBlock / 2, kBlock - 1}) {
      char byte = 0;
      ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(uint64_t{kBlock} * block + within)), 1);
      EXPECT_EQ(byte, byteOf(block)) << "block " << block << " byte " << within;
    }
  }
  ::close(fd);
  fs::remove(big);
  fs::remove(tarFile);
}

// One element of a payload's structure, as the frame rules see it.
struct Element {
  enum Kind { FrameStructure, BlockHeader, BlockContent, Checksum } kind;
  size_t begin, end;
  // Decoded bytes in the tar file once the payload is cut at begin.
  size_t writtenBefore;
};

struct PayloadStructure {
  std::vector<Element> elements;
  std::vector<size_t> frameEnds;  // offsets where a frame (skippable or not) ends, and 0
  size_t decodedSize = 0;
};

uint64_t littleEndianAt(const std::string& bytes, size_t at, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

// Walks frames the way the format lays them out. decodedOfCompressed is the
// content of the payload's only compressed block, which must end its frame.
PayloadStructure structureOf(const std::string& payload, size_t decodedOfCompressed) {
  PayloadStructure s;
  s.frameEnds.push_back(0);
  size_t at = 0;
  size_t written = 0;
  while (at < payload.size()) {
    uint32_t magic = static_cast<uint32_t>(littleEndianAt(payload, at, 4));
    if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
      size_t end = at + 8 + littleEndianAt(payload, at + 4, 4);
      s.elements.push_back({Element::FrameStructure, at, end, written});
      at = end;
      s.frameEnds.push_back(at);
      continue;
    }
    EXPECT_EQ(magic, 0xFD2FB528u);
    unsigned descriptor = static_cast<unsigned char>(payload[at + 4]);
    size_t headerBytes = 5 + ((descriptor & 0x20) ? 0 : 1);
    static const size_t kDictionary[] = {0, 1, 2, 4}, kContentSize[] = {1, 2, 4, 8};
    headerBytes += kDictionary[descriptor & 3];
    if ((descriptor & 0x20) || (descriptor >> 6)) headerBytes += kContentSize[descriptor >> 6];
    s.elements.push_back({Element::FrameStructure, at, at + headerBytes, written});
    at += headerBytes;
    size_t frameWritten = written;
    for (bool last = false; !last;) {
      if (at + 3 > payload.size()) {
        ADD_FAILURE() << "the payload ends inside a frame";
        return s;
      }
      uint32_t fields = static_cast<uint32_t>(littleEndianAt(payload, at, 3));
      last = fields & 1;
      unsigned type = (fields >> 1) & 3;
      size_t size = fields >> 3;
      size_t contentBytes = type == 1 ? 1 : size;
      s.elements.push_back({Element::BlockHeader, at, at + 3, written});
      if (contentBytes > 0) s.elements.push_back({Element::BlockContent, at + 3, at + 3 + contentBytes, written});
      at += 3 + contentBytes;
      EXPECT_TRUE(type != 2 || last) << "a compressed block in the middle of a frame";
      size_t produced = type == 2 ? decodedOfCompressed : size;
      // A block's output reaches the file only once its frame end is read,
      // when it is the last block.
      frameWritten += produced;
      if (!last) written = frameWritten;
    }
    if (descriptor & 0x04) {
      s.elements.push_back({Element::Checksum, at, at + 4, written});
      at += 4;
    }
    written = frameWritten;
    s.frameEnds.push_back(at);
  }
  s.decodedSize = written;
  return s;
}

TEST(HostilePayload, APayloadCutAtEveryOffset) {
  const std::string text = "one line of text, one line of text, one line of text, again and again and again\n";
  std::string compressedText;
  for (int i = 0; i < 3; ++i) compressedText += text;
  // A hand-made frame with its checksum (the low 32 bits of the XXH64 of its
  // content): raw, empty raw, RLE and last raw blocks; a skippable frame; a frame by libzstd with its content size and
  // checksum, holding one compressed block.
  const std::string payload = zstdFrameHeader(0x04, std::string(1, '\0')) + zstdRawBlock("first ", false) +
                              zstdRawBlock("", false) + zstdRleBlock('z', 3, false) + zstdRawBlock("!\n", true) +
                              "\x4e\x42\x37\xa8" + skippableFrame("skip", 5) +
                              zstdCompress(compressedText, {.level = 19});
  const std::string decoded = "first zzz!\n" + compressedText;
  PayloadStructure structure = structureOf(payload, compressedText.size());
  ASSERT_EQ(structure.decodedSize, decoded.size());
  ASSERT_LT(decoded.size(), 512u);  // any decoded prefix is shorter than a tar header
  ASSERT_GE(structure.elements.size(), 10u);
  bool sawCompressed = false;
  for (const Element& e : structure.elements) {
    sawCompressed = sawCompressed || (e.kind == Element::BlockContent && e.end - e.begin > 3 && e.begin > 40);
  }
  ASSERT_TRUE(sawCompressed) << "libzstd made no compressed block";

  BundleSandbox sandbox;
  sandbox.writeStandardInfoPlist();
  placeWatchedSurroundings(sandbox);
  // The payload changes with every cut; the test writes it.
  const std::vector<std::string> payloadFile = {
      (sandbox.resources() / "Example.tar.zst").lexically_relative(sandbox.root()).string()};
  const TreeSnapshot before = snapshotOutsideWorkspace(sandbox, false, payloadFile);
  const std::string tarPath = (sandbox.workspace() / "Example.tar").string();
  const std::string start = kBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " + tarPath + "\n";
  for (size_t cut = 0; cut <= payload.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(payload.size()));
    sandbox.writePayload(payload.substr(0, cut));
    std::string expected;
    std::string expectedTar;
    bool atBoundary = std::find(structure.frameEnds.begin(), structure.frameEnds.end(), cut) !=
                      structure.frameEnds.end();
    if (atBoundary) {
      // The content of every frame that ends at or before the cut.
      expectedTar = decoded;
      for (const Element& e : structure.elements) {
        if (e.begin == cut) {
          expectedTar = decoded.substr(0, e.writtenBefore);
          break;
        }
      }
      // Nothing decoded: an empty archive, then no bundle to install. Less
      // than one header block: the tar reader's end of stream.
      expected = start + "Time taken to decompress: N ns\n" +
                 (expectedTar.empty() ? "Time taken to untar: N ns\nerror: FileNotFound\n"
                                      : "error: UnexpectedEndOfStream\n");
    } else {
      const Element* cutIn = nullptr;
      for (const Element& e : structure.elements) {
        if (e.begin <= cut && cut < e.end) cutIn = &e;
      }
      ASSERT_NE(cutIn, nullptr);
      expected = start + (cutIn->kind == Element::BlockContent ? "error: MalformedBlock\n" : "error: MalformedFrame\n");
      expectedTar = decoded.substr(0, cutIn->writtenBefore);
    }
    LauncherRun run = sandbox.run();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(withTimingsMasked(run.standardError), expected);
    EXPECT_EQ(readFile(tarPath), expectedTar);
  }
  const TreeSnapshot after = snapshotOutsideWorkspace(sandbox, false, payloadFile);
  EXPECT_TRUE(before == after) << describeDifferences(before, after);
}

}  // namespace
}  // namespace harrowmint::testing
