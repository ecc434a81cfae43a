// Writes the fuzz targets' seed corpora from the same byte-exact fixtures the
// tests build: small archives in the launcher's dialect (and the ways an
// archive tries to leave its workspace), payloads made by libzstd and by hand,
// plist texts, and Mach-O programs signed ad hoc as a linker signs them. Run again after changing it and commit the
// result:
//
//   make_fuzz_seeds fuzz/corpus
//
// And, from the real Developer ID app of ../shared/testdata when a run
// begins (scripts/fuzz.sh, the seed replay's test), never into the
// repository: its executable, its signature superblob and its CMS
// signature, the seeds that reach the CMS verification with real input:
//
//   make_fuzz_seeds --signed-app DevSignedApp.zip FOLDER

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/code_signature_edits.h"
#include "support/macho_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace fs = std::filesystem;
using namespace harrowmint::testing;

namespace {
using Seeds = std::vector<std::pair<std::string, std::string>>;

std::string header(const std::string& name, char type, const std::string& size, const std::string& prefix = {}) {
  TarHeaderFields fields;
  fields.name = name;
  fields.typeFlag = type;
  fields.size = size;
  fields.prefix = prefix;
  return tarHeader(fields);
}

std::string paxRecord(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

Seeds archives() {
  Seeds seeds;
  seeds.emplace_back("app", TarBuilder()
                                .directory("Example.app/")
                                .directory("Example.app/Contents/")
                                .file("Example.app/Contents/Info.plist", "<plist><string>x</string></plist>\n")
                                .file("Example.app/Contents/MacOS/Example", "#!/bin/sh\n", 0755)
                                .symlink("Example.app/Contents/Current", "MacOS")
                                .end()
                                .bytes());
  seeds.emplace_back("long-name",
                     TarBuilder().file(std::string(120, 'd') + "/" + std::string(90, 'f'), "data").end().bytes());
  seeds.emplace_back("data-past-window",
                     TarBuilder().file("big", std::string(5000, 'b')).file("after", "a").end().bytes());
  std::string pax = paxRecord("path", "ignored/name");
  seeds.emplace_back("pax-headers", TarBuilder()
                                        .raw(header("pax", 'x', tarOctal(pax.size(), 11)) + tarPadded(pax))
                                        .raw(header("global", 'g', tarOctal(pax.size(), 11)) + tarPadded(pax))
                                        .file("file", "content")
                                        .end()
                                        .bytes());
  seeds.emplace_back("absolute", TarBuilder().file("/tmp/escaped", "x").end().bytes());
  seeds.emplace_back("dot-dot", TarBuilder().file("../outside/escaped", "x").end().bytes());
  seeds.emplace_back("dot-dot-inner", TarBuilder().directory("a/").file("a/../../outside/escaped", "x").end().bytes());
  seeds.emplace_back(
      "dot-dot-prefix",
      TarBuilder().raw(header("outside/escaped", '0', "00000000001", "..") + tarPadded("x")).end().bytes());
  seeds.emplace_back("link-then-file",
                     TarBuilder().symlink("escape", "../outside").file("escape/new", "x").end().bytes());
  seeds.emplace_back("link-then-dir",
                     TarBuilder().symlink("escape", "../outside").directory("escape/sub/").end().bytes());
  seeds.emplace_back(
      "link-then-link",
      TarBuilder().symlink("escape", "../outside").symlink("escape/keep.txt", "/etc/passwd").end().bytes());
  // Absolute targets lead only into the sandbox: a file through such a link
  // goes through the pre-made "to-outside", which the target watches.
  seeds.emplace_back("link-absolute",
                     TarBuilder().symlink("abs", "/").file("to-outside/keep.txt", "overwritten").end().bytes());
  seeds.emplace_back("link-chain", TarBuilder()
                                       .symlink("one", "two")
                                       .symlink("two", "../linked")
                                       .file("one/target.txt", "overwritten")
                                       .end()
                                       .bytes());
  seeds.emplace_back("link-replaces-dir",
                     TarBuilder().directory("d/").symlink("d", "../outside").file("d/keep.txt", "x").end().bytes());
  seeds.emplace_back("premade-links", TarBuilder()
                                          .file("to-linked/target.txt", "overwritten")
                                          .directory("to-outside/sub/new/")
                                          .symlink("to-linked", "elsewhere")
                                          .file("to-linked", "x")
                                          .end()
                                          .bytes());
  seeds.emplace_back("odd-bytes", TarBuilder().file("ctl\x01\x1b[0m", "x").file("high\xc3\xa9\xff", "y").end().bytes());
  seeds.emplace_back("huge-size", header("huge", '0', "77777777777") + std::string(600, 'h'));
  seeds.emplace_back("twelve-digit-size", header("twelve", '0', "000000000001") + tarPadded("t"));
  seeds.emplace_back("hard-link", TarBuilder().raw(header("hard", '1', "00000000000")).end().bytes());
  seeds.emplace_back("bad-mode", [] {
    TarHeaderFields fields;
    fields.name = "mode";
    fields.mode = "-1";
    fields.size = "00000000001";
    return tarHeader(fields) + tarPadded("m") + std::string(1024, '\0');
  }());
  seeds.emplace_back("tar-itself", TarBuilder().file("Example.tar", "replaced").file("next", "n").end().bytes());
  // The tar file's name in another case and spelling, as a file whose data
  // ends the reader's first window on a header boundary, and as a link.
  seeds.emplace_back("tar-itself-case", TarBuilder()
                                            .file("./EXAMPLE.tar", std::string(3072, 'r'))
                                            .file("next", "n")
                                            .symlink("example.TAR", "elsewhere")
                                            .end()
                                            .bytes());
  return seeds;
}

Seeds payloads() {
  std::string tar = TarBuilder().directory("A.app/").file("A.app/f", std::string(3000, 'z') + "tail").end().bytes();
  Seeds seeds;
  seeds.emplace_back("libzstd", zstdCompress(tar));
  seeds.emplace_back("libzstd-plain",
                     zstdCompress(tar, {.level = 19, .windowLog = 10, .checksum = false, .contentSize = false}));
  seeds.emplace_back("raw-and-rle",
                     zstdFrameHeader(0x00, "\x00") + zstdRawBlock("raw bytes", false) + zstdRleBlock('r', 700, true));
  seeds.emplace_back("single-segment", zstdFrameHeader(0x20, "\x05") + zstdRawBlock("12345", true));
  seeds.emplace_back("checksum-and-size",
                     zstdFrameHeader(0x64, "\x03") + zstdRawBlock("abc", true) + "\x01\x02\x03\x04");
  seeds.emplace_back("skippable-then-frame", skippableFrame("skip me", 7) + zstdCompress("after"));
  seeds.emplace_back("two-frames", zstdCompress("first ") + zstdCompress("second"));
  seeds.emplace_back("dictionary", zstdFrameHeader(0x01, std::string("\x00\x07", 2)) + zstdRawBlock("d", true));
  seeds.emplace_back("truncated", zstdCompress(tar).substr(0, 20));
  seeds.emplace_back("big-window", zstdFrameHeader(0x00, "\x88") + zstdRleBlock('w', 1000, true));
  return seeds;
}

Seeds plists() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string> com.example.app\t</string>\n"
      "\t<key>CFBundleName</key>\n\t<string>\r\nExample\n</string>\n</dict>\n</plist>\n";
  Seeds seeds;
  seeds.emplace_back("identifier", std::string("CFBundleIdentifier") + '\0' + xml);
  seeds.emplace_back("name", std::string("CFBundleName") + '\0' + xml);
  seeds.emplace_back("blank-value", std::string("K") + '\0' + "K<string> \t\r\n</string>");
  seeds.emplace_back("no-close", std::string("K") + '\0' + "K<string>open");
  seeds.emplace_back("key-after-string", std::string("K") + '\0' + "<string>v</string>K");
  seeds.emplace_back("binary", std::string("CFBundleName") + '\0' + "bplist00\xd1\x01\x02_CFBundleName");
  return seeds;
}

void write(const fs::path& folder, const Seeds& seeds) {
  fs::create_directories(folder);
  for (const auto& [name, bytes] : seeds) writeFile(folder / name, bytes);
}
}  // namespace

Seeds programs() {
  Seeds seeds;
  MachOSlice arm64;
  MachOSlice x86_64;
  x86_64.cpuType = kMachOCpuX86_64;
  MachOSlice zeroed = arm64;
  zeroed.zeroedSignature = true;
  std::string thin = thinMachO(arm64);
  seeds.emplace_back("thin-arm64", thin);
  seeds.emplace_back("universal", universalMachO({x86_64, arm64}));
  seeds.emplace_back("universal-64-bit-header", universalMachO({x86_64, arm64}, {}, true));
  seeds.emplace_back("zeroed-signature", thinMachO(zeroed));
  // The signature alone: the superblob is read as the input itself.
  seeds.emplace_back("superblob", thin.substr(thin.size() - 256));
  return seeds;
}

// The signed app's executable, read out of its zip by unzip; empty when
// that fails.
std::string signedAppExecutable(const std::string& zip) {
  std::string command = "unzip -p '" + zip + "' DevSignedApp.app/Contents/MacOS/SignedApp";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string bytes;
  char buffer[65536];
  for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, read);
  return pclose(pipe) == 0 ? bytes : std::string();
}

int writeSignedAppSeeds(const std::string& zip, const fs::path& folder) {
  std::string executable = signedAppExecutable(zip);
  if (executable.empty()) {
    std::cerr << "make_fuzz_seeds: cannot read the executable of " << zip << " (is unzip installed?)\n";
    return 1;
  }
  write(folder, {{"devsigned-executable", executable},
                 {"devsigned-superblob", signatureSuperblob(executable)},
                 {"devsigned-cms", signatureBlob(executable, 0x10000)}});
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--signed-app") return writeSignedAppSeeds(argv[2], argv[3]);
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds CORPUS_FOLDER\n       make_fuzz_seeds --signed-app ZIP FOLDER\n";
    return 2;
  }
  fs::path corpus = argv[1];
  write(corpus / "tar_reader", archives());
  write(corpus / "extract_archive", archives());
  write(corpus / "decompress_payload", payloads());
  write(corpus / "plist_lookup", plists());
  write(corpus / "code_signature", programs());
  return 0;
}
