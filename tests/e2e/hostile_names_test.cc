// Hostile payloads, run through the built launcher: names and links that
// try to lead out of the workspace, and names that only look as if they do.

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

// Which names lead out is ExtractArchive's table; through the launcher, a
// name and a link that do are refused, and nothing outside changes.
TEST(HostilePayload, NamesThatLeadOutOfTheWorkspace) {
  // The untar timing line is absent from this list, so a refused run must end during extraction,
  // at the offending entry.
  const std::vector<std::string> refused = {"error: BadPathName"};
  // Yields an archive builder rather than an archive, because the outside folder's path is known
  // only once a sandbox exists. The name is captured by value since the builder runs after this
  // call has returned.
  auto fileAt = [](std::string name) {
    return [name](const std::string& outside) {
      return TarBuilder().bundle("Example.app").file(replaced(name, "{outside}", outside), "escaped").end().bytes();
    };
  };
  // Tries two ways through a link. With the target "{outside}/target" the file is
  // Example.app/out/planted, so the link is a folder on the way; with "{outside}/target/kept.txt"
  // the file is Example.app/out itself, so the link is the last component.
  auto linkThenFile = [](const std::string& target) {
    return [=](const std::string& outside) {
      return TarBuilder()
          .directory("Example.app/")
          .symlink("Example.app/out", replaced(target, "{outside}", outside))
          .file(target.ends_with("kept.txt") ? "Example.app/out" : "Example.app/out/planted", "planted")
          .end()
          .bytes();
    };
  };
  // Only the file after the link is refused; the link itself has been made by then. It is looked
  // for in the workspace because a refused run installs nothing.
  auto linkStays = [](const BundleSandbox& sandbox, const std::string&) {
    EXPECT_TRUE(isLink(sandbox.workspace() / "Example.app/out"));
  };

  runCases({
      {"absolute file name", fileAt("{outside}/escaped"), 1, refused},
      {"leading ..", fileAt(kUpToRoot + "outside/escaped"), 1, refused},
      {"link to an outside folder, then a file below it", linkThenFile("{outside}/target"), 1, refused, linkStays},
      {"link to an outside file, then a file of the link's own name", linkThenFile("{outside}/target/kept.txt"), 1,
       refused, linkStays},
  });
}

// Two outcomes meet here: odd but harmless names install with status 0, while a link that cannot
// be made gives a warning, lets the remaining entries unpack, and then ends the run with status 1
// after the untar line.
TEST(HostilePayload, NamesThatStayInside) {
  const std::string control = "Example.app/Contents/Resources/ctl-\x01\x02\x1b[31m\t\r\x7f";
  // The byte 0xFF never occurs in valid UTF-8, so this name survives only if it is handled as raw
  // bytes, without conversion or checking.
  const std::string high = "Example.app/Contents/Resources/high-\x80\xff\xc3\xa9\xe2\x80\xae";
  const std::string newlineDirectory = "Example.app/new\nline/";
  // The length is given because a plain C string would stop at the NUL and leave "abc"; 3 + 1 + 3
  // makes 7 bytes.
  const std::string nulTarget("abc\0def", 7);
  runCases({
      {"control bytes and bytes above 0x7F",
       [&](const std::string&) {
         return TarBuilder()
             .bundle("Example.app")
             .file(control, "control")
             .file(high, "high")
             .directory(newlineDirectory)
             .symlink("Example.app/link-\xfe", "\x01\xff")
             .end()
             .bytes();
       },
       0,
       {kUntarred, kInstalled},
       [&](const BundleSandbox& sandbox, const std::string&) {
         // The names already begin with Example.app/, so they are joined to the folder that holds
         // the bundle.
         fs::path installed = sandbox.bundle().parent_path();
         EXPECT_EQ(readFile(installed / control), "control");
         EXPECT_EQ(readFile(installed / high), "high");
         EXPECT_TRUE(fs::is_directory(installed / newlineDirectory));
         EXPECT_EQ(fs::read_symlink(installed / "Example.app/link-\xfe").string(), "\x01\xff");
       }},
      {"dots that are not ..; a prefix under a GNU magic is not applied",
       [](const std::string&) {
         // The prefix climbs out of the workspace, so applying it would get the entry refused. The
         // octal size 3 matches the three bytes of "gnu" that follow.
         return TarBuilder()
             .bundle("Example.app")
             .file("Example.app/...", "three")
             .file("Example.app/..x", "dotdotx")
             .file("Example.app/x..", "xdotdot")
             .raw(header("Example.app/gnu", '0', "00000000003", kUpToRoot + "outside", "ustar "))
             .raw(tarPadded("gnu"))
             .end()
             .bytes();
       },
       0,
       {kUntarred, kInstalled},
       [](const BundleSandbox& sandbox, const std::string&) {
         EXPECT_EQ(readFile(sandbox.bundle() / "..."), "three");
         EXPECT_EQ(readFile(sandbox.bundle() / "..x"), "dotdotx");
         EXPECT_EQ(readFile(sandbox.bundle() / "x.."), "xdotdot");
         EXPECT_EQ(readFile(sandbox.bundle() / "gnu"), "gnu");
       }},
      {"a link without a target makes nothing, whatever its name",
       [](const std::string& outside) {
         // One name climbs out and the other is absolute, yet status 0 and no warning are
         // expected.
         return TarBuilder()
             .bundle("Example.app")
             .raw(header(kUpToRoot + "outside/escaped-link", '2'))
             .raw(header(outside + "/escaped-link", '2'))
             .end()
             .bytes();
       },
       0,
       {kUntarred, kInstalled}},
      {"a link over an earlier directory is refused with a warning; the directory stays real; nothing is installed",
       [](const std::string& outside) {
         // The order matters: d must be a real directory holding a file before the link arrives,
         // and after.txt must come later, since it would land in the outside folder had the link
         // taken d's place.
         return TarBuilder()
             .directory("Example.app/d/")
             .file("Example.app/d/inner.txt", "inner")
             .symlink("Example.app/d", outside + "/target")
             .file("Example.app/d/after.txt", "after")
             .end()
             .bytes();
       },
       1,
       {"Warning: Could not create symlink Example.app/d -> {outside}/target: error.PathAlreadyExists", kUntarred,
        "error: PathAlreadyExists"},
       [](const BundleSandbox& sandbox, const std::string&) {
         fs::path d = sandbox.workspace() / "Example.app/d";
         EXPECT_FALSE(isLink(d));
         EXPECT_EQ(readFile(d / "inner.txt"), "inner");
         EXPECT_EQ(readFile(d / "after.txt"), "after");
       }},
      {"a link over an earlier link or file is replaced, never followed",
       [](const std::string& outside) {
         // Each name is used twice, once over a link and once over a plain file; the later entry
         // must win.
         return TarBuilder()
             .bundle("Example.app")
             .symlink("Example.app/l", outside + "/target/kept.txt")
             .symlink("Example.app/l", outside + "/target")
             .file("Example.app/f", "plain")
             .symlink("Example.app/f", outside + "/secret.txt")
             .end()
             .bytes();
       },
       0,
       {kUntarred, kInstalled},
       [](const BundleSandbox& sandbox, const std::string& outside) {
         // Comparing the stored target text shows which entry won; reading through the link would
         // test the outside folder instead.
         EXPECT_EQ(fs::read_symlink(sandbox.bundle() / "l").string(), outside + "/target");
         EXPECT_EQ(fs::read_symlink(sandbox.bundle() / "f").string(), outside + "/secret.txt");
       }},
      {"a link target holding a NUL byte is not made, and nothing is installed",
       [&](const std::string&) {
         return TarBuilder().bundle("Example.app").symlink("Example.app/nul", nulTarget).end().bytes();
       },
       1,
       {"Warning: Could not create symlink Example.app/nul -> " + nulTarget + ": error.BadPathName", kUntarred,
        "error: BadPathName"},
       [](const BundleSandbox& sandbox, const std::string&) {
         // The status is taken without following links: a link cut short to "abc" would dangle,
         // and a plain exists() would report it as absent.
         EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.workspace() / "Example.app/nul")));
         EXPECT_TRUE(fs::is_directory(sandbox.workspace() / "Example.app"));
       }},
  });
}

}  // namespace
}  // namespace harrowmint::testing
