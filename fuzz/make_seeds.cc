// Writes the fuzz targets' seed corpora from the same byte-exact fixtures the
// tests build: small archives in the launcher's dialect (and the ways an
// archive tries to leave its workspace), payloads made by libzstd and by hand,
// plist texts, Mach-O programs signed ad hoc as a linker signs them, and
// bundle seals (CodeResources, XML and binary) with the trees they seal,
// and the seals that once crashed or stalled the check. Run again after
// changing it and commit the result:
//
//   make_fuzz_seeds fuzz/corpus
//
// And, from the real Developer ID app of ../shared/testdata when a run
// begins (scripts/fuzz.sh, the seed replay's test), never into the
// repository: its executable, its signature superblob and its CMS
// signature, the seeds that reach the CMS verification with real input:
//
//   make_fuzz_seeds --signed-app DevSignedApp.zip FOLDER

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/code_signature_edits.h"
#include "support/macho_builder.h"
#include "support/sha256.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace fs = std::filesystem;
using namespace harrowmint::testing;

namespace {
using Seeds = std::vector<std::pair<std::string, std::string>>;

// Gives only the header block, so the caller appends the data and its padding. The size goes in as
// ready text, not as a number, which lets a seed state a size that is malformed or disagrees with
// what follows.
std::string header(const std::string& name, char type, const std::string& size, const std::string& prefix = {}) {
  TarHeaderFields fields;
  fields.name = name;
  fields.typeFlag = type;
  fields.size = size;
  fields.prefix = prefix;
  return tarHeader(fields);
}

// A pax record opens with its own total length in decimal, and that count includes the digits
// themselves. The search starts at one digit and grows until the number fits: for "path" and
// "ignored/name" the body is 19 bytes, 20 fails because two digits make 21, and 21 holds.
std::string paxRecord(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// Each pair is a seed's file name and its bytes, so names must differ within one list, or a later
// seed lands on the path of an earlier one.
Seeds archives() {
  Seeds seeds;
  // The well-formed baseline: folders, a plain file, an executable one, a link and the end blocks.
  seeds.emplace_back("app", TarBuilder()
                                .directory("Example.app/")
                                .directory("Example.app/Contents/")
                                .file("Example.app/Contents/Info.plist", "<plist><string>x</string></plist>\n")
                                .file("Example.app/Contents/MacOS/Example", "#!/bin/sh\n", 0755)
                                .symlink("Example.app/Contents/Current", "MacOS")
                                .end()
                                .bytes());
  // The path is 120 + 1 + 90 = 211 bytes, more than the 100 of a ustar name field. It fits only
  // when split at the slash, into the prefix (at most 155) and the name.
  seeds.emplace_back("long-name",
                     TarBuilder().file(std::string(120, 'd') + "/" + std::string(90, 'f'), "data").end().bytes());
  // 5000 bytes are nine full 512-byte blocks and 392 bytes more, so 120 bytes of padding follow.
  // The second file shows whether the reader finds the next header after both data and padding.
  seeds.emplace_back("data-past-window",
                     TarBuilder().file("big", std::string(5000, 'b')).file("after", "a").end().bytes());
  std::string pax = paxRecord("path", "ignored/name");
  // The same record once as a header for the next entry ('x') and once as a global one ('g'). The
  // plain file behind them has a name of its own, which differs from the path in the records.
  seeds.emplace_back("pax-headers", TarBuilder()
                                        .raw(header("pax", 'x', tarOctal(pax.size(), 11)) + tarPadded(pax))
                                        .raw(header("global", 'g', tarOctal(pax.size(), 11)) + tarPadded(pax))
                                        .file("file", "content")
                                        .end()
                                        .bytes());
  seeds.emplace_back("absolute", TarBuilder().file("/tmp/escaped", "x").end().bytes());
  // Seen from the workspace this is the sandbox's own outside/ folder, which the extraction target
  // compares before and after, so a file that escapes shows up as a change.
  seeds.emplace_back("dot-dot", TarBuilder().file("../outside/escaped", "x").end().bytes());
  // The first ".." only returns from a/ to the workspace and the second one leaves it, so looking
  // at the first component alone does not reveal the escape.
  seeds.emplace_back("dot-dot-inner", TarBuilder().directory("a/").file("a/../../outside/escaped", "x").end().bytes());
  // The name field is harmless by itself; the ".." sits in the prefix field, and only the joined
  // path, ../outside/escaped, leads out.
  seeds.emplace_back(
      "dot-dot-prefix",
      TarBuilder().raw(header("outside/escaped", '0', "00000000001", "..") + tarPadded("x")).end().bytes());
  // No path here contains "..": the archive first makes the link, then uses it as a parent folder.
  // The two entries must stay in this order.
  seeds.emplace_back("link-then-file",
                     TarBuilder().symlink("escape", "../outside").file("escape/new", "x").end().bytes());
  seeds.emplace_back("link-then-dir",
                     TarBuilder().symlink("escape", "../outside").directory("escape/sub/").end().bytes());
  // keep.txt exists in the sandbox's outside/ folder. Replacing it through the link would change
  // its kind and inode, both of which the snapshot records.
  seeds.emplace_back(
      "link-then-link",
      TarBuilder().symlink("escape", "../outside").symlink("escape/keep.txt", "/etc/passwd").end().bytes());
  // Absolute targets lead only into the sandbox: a file through such a link
  // goes through the pre-made "to-outside", which the target watches.
  seeds.emplace_back("link-absolute",
                     TarBuilder().symlink("abs", "/").file("to-outside/keep.txt", "overwritten").end().bytes());
  // Two hops, one to two to ../linked, so following or checking just the first link ends at
  // another link inside the workspace. target.txt exists in linked/, where an overwrite would be
  // noticed.
  seeds.emplace_back("link-chain", TarBuilder()
                                       .symlink("one", "two")
                                       .symlink("two", "../linked")
                                       .file("one/target.txt", "overwritten")
                                       .end()
                                       .bytes());
  // The path d is a real folder when first seen and a link later, so anything remembered about d
  // from the first entry no longer holds for the third.
  seeds.emplace_back("link-replaces-dir",
                     TarBuilder().directory("d/").symlink("d", "../outside").file("d/keep.txt", "x").end().bytes());
  // Works on the links the extraction target makes before each input. The entries that go through
  // them come first, since the later ones reuse the name to-linked for a link and then for a plain
  // file.
  seeds.emplace_back("premade-links", TarBuilder()
                                          .file("to-linked/target.txt", "overwritten")
                                          .directory("to-outside/sub/new/")
                                          .symlink("to-linked", "elsewhere")
                                          .file("to-linked", "x")
                                          .end()
                                          .bytes());
  // The first name holds control bytes, among them an escape sequence a terminal would obey if the
  // name were printed raw; the second ends in 0xff, which no valid UTF-8 contains.
  seeds.emplace_back("odd-bytes", TarBuilder().file("ctl\x01\x1b[0m", "x").file("high\xc3\xa9\xff", "y").end().bytes());
  // Eleven octal sevens are 8,589,934,591 bytes, one short of 8 GiB, while only 600 follow. The
  // end blocks are left out on purpose, so the data runs out in the middle of the entry.
  seeds.emplace_back("huge-size", header("huge", '0', "77777777777") + std::string(600, 'h'));
  // Twelve digits fill the whole 12-byte size field and leave no room for the usual NUL or space
  // behind them. The value itself is just 1.
  seeds.emplace_back("twelve-digit-size", header("twelve", '0', "000000000001") + tarPadded("t"));
  // Type '1' is a hard link in the tar format, an entry kind without data of its own.
  seeds.emplace_back("hard-link", TarBuilder().raw(header("hard", '1', "00000000000")).end().bytes());
  // The mode is text that is not octal. The header is built by hand because the helper above takes
  // no mode, and the 1024 zero bytes are the two end blocks the builder would otherwise add.
  seeds.emplace_back("bad-mode", [] {
    TarHeaderFields fields;
    fields.name = "mode";
    fields.mode = "-1";
    fields.size = "00000000001";
    return tarHeader(fields) + tarPadded("m") + std::string(1024, '\0');
  }());
  // Example.tar is the name under which the extraction target stores the input in the workspace,
  // so this entry aims at the very file being read; the next entry needs that file intact.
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

// Frames from libzstd cover what real payloads look like; the ones assembled by hand reach header
// fields and block kinds that the compressor would not readily choose.
Seeds payloads() {
  std::string tar = TarBuilder().directory("A.app/").file("A.app/f", std::string(3000, 'z') + "tail").end().bytes();
  Seeds seeds;
  seeds.emplace_back("libzstd", zstdCompress(tar));
  // A window log of 10 is 1 KiB, less than the 5120-byte tar, so the window has to slide. Without
  // a content size the decoder learns the end only from the last block.
  seeds.emplace_back("libzstd-plain",
                     zstdCompress(tar, {.level = 19, .windowLog = 10, .checksum = false, .contentSize = false}));
  seeds.emplace_back("raw-and-rle",
                     zstdFrameHeader(0x00, "\x00") + zstdRawBlock("raw bytes", false) + zstdRleBlock('r', 700, true));
  // Descriptor 0x20 sets the single-segment flag: no window byte follows, but a one-byte content
  // size, here 5, which matches the five raw bytes.
  seeds.emplace_back("single-segment", zstdFrameHeader(0x20, "\x05") + zstdRawBlock("12345", true));
  seeds.emplace_back("checksum-and-size",
                     zstdFrameHeader(0x64, "\x03") + zstdRawBlock("abc", true) + "\x01\x02\x03\x04");
  // A skippable frame yields no output, so the decoded content is just "after".
  seeds.emplace_back("skippable-then-frame", skippableFrame("skip me", 7) + zstdCompress("after"));
  // The end of the first frame is not the end of the payload: both contents belong to the output,
  // "first second".
  seeds.emplace_back("two-frames", zstdCompress("first ") + zstdCompress("second"));
  // Descriptor 0x01 announces a one-byte dictionary ID after the window byte, here 7. The length 2
  // is spelled out because the text starts with a NUL, which would otherwise end it at once.
  seeds.emplace_back("dictionary", zstdFrameHeader(0x01, std::string("\x00\x07", 2)) + zstdRawBlock("d", true));
  seeds.emplace_back("truncated", zstdCompress(tar).substr(0, 20));
  // Window byte 0x88 has exponent 17 and mantissa 0, which makes 2^(10+17) bytes = 128 MiB,
  // exactly the window the stage maps. The content is only 1000 bytes, so the declared size is
  // what counts.
  seeds.emplace_back("big-window", zstdFrameHeader(0x00, "\x88") + zstdRleBlock('w', 1000, true));
  return seeds;
}

// Each input is the key to look up, a NUL, then the text to search. Values carry blanks and line
// ends around them on purpose.
Seeds plists() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string> com.example.app\t</string>\n"
      "\t<key>CFBundleName</key>\n\t<string>\r\nExample\n</string>\n</dict>\n</plist>\n";
  Seeds seeds;
  // The NUL is added as a char, because inside a string literal it would cut off everything behind
  // it.
  seeds.emplace_back("identifier", std::string("CFBundleIdentifier") + '\0' + xml);
  seeds.emplace_back("name", std::string("CFBundleName") + '\0' + xml);
  seeds.emplace_back("blank-value", std::string("K") + '\0' + "K<string> \t\r\n</string>");
  seeds.emplace_back("no-close", std::string("K") + '\0' + "K<string>open");
  // The only string stands before the key, so a search that starts behind the key finds nothing.
  seeds.emplace_back("key-after-string", std::string("K") + '\0' + "<string>v</string>K");
  seeds.emplace_back("binary", std::string("CFBundleName") + '\0' + "bplist00\xd1\x01\x02_CFBundleName");
  return seeds;
}

// A seal's hash of content, as its files2 records it: SHA-256 in base64.
std::string sealHash(const std::string& content) {
  // The helper gives hexadecimal text, but a seal stores the 32 raw bytes in base64, so each pair
  // of digits becomes one byte first.
  std::string hex = sha256Hex(content);
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < raw.size(); i += 3) {
    // The cast matters: a plain char of 0x80 or more may be negative and would spill ones over the
    // bits above its own.
    uint32_t group = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) group |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) group |= static_cast<unsigned char>(raw[i + 2]);
    // A group with n bytes left yields n + 1 characters, then padding. For 32 bytes the last group
    // starts at 30: j = 0 to 2 give 30 to 32 and are encoded, j = 3 gives 33 and becomes '='.
    for (size_t j = 0; j < 4; ++j) text += i + j <= raw.size() ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
  }
  return text;
}

// The same property list in the binary form, written by libplist from
// this file's own XML.
std::string binaryForm(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // The length is passed along because a binary property list contains NUL bytes; the copy is made
  // before the buffer is released.
  std::string binary(bytes, length);
  std::free(bytes);
  plist_free(root);
  return binary;
}

// The rules codesign writes into rules2.
constexpr char kDefaultRules[] =
    "<key>^.*</key><true/>"
    "<key>^.*\\.dSYM($|/)</key><dict><key>weight</key><real>11</real></dict>"
    "<key>^(.*/)?\\.DS_Store$</key><dict><key>omit</key><true/><key>weight</key><real>2000</real></dict>"
    "<key>^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/(Automator|Spotlight|"
    "LoginItems))/</key><dict><key>nested</key><true/><key>weight</key><real>10</real></dict>"
    "<key>^Info\\.plist$</key><dict><key>omit</key><true/><key>weight</key><real>20</real></dict>"
    "<key>^PkgInfo$</key><dict><key>omit</key><true/><key>weight</key><real>20</real></dict>"
    "<key>^Resources/</key><dict><key>weight</key><real>20</real></dict>"
    "<key>^Resources/.*\\.lproj/</key><dict><key>optional</key><true/><key>weight</key><real>1000</real></dict>"
    "<key>^Resources/.*\\.lproj/locversion.plist$</key><dict><key>omit</key><true/><key>weight</key>"
    "<real>1100</real></dict>"
    "<key>^Resources/Base\\.lproj/</key><dict><key>weight</key><real>1010</real></dict>"
    "<key>^[^/]+$</key><dict><key>nested</key><true/><key>weight</key><real>10</real></dict>";

// Both arguments are pasted in as they are, so they must be finished XML: key and value pairs,
// with special characters already escaped. The older files and rules stay empty.
std::string sealOf(const std::string& files2, const std::string& rules2 = kDefaultRules) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>files</key><dict/>"
         "<key>files2</key><dict>" +
         files2 + "</dict><key>rules</key><dict/><key>rules2</key><dict>" + rules2 + "</dict></dict></plist>\n";
}

// The tree's entries after a seal, as the bundle_seal target reads them.
std::string treeEntry(char kind, const std::string& path, const std::string& content = {}) {
  return std::string(1, kind) + path + '\0' + content + '\0';
}

Seeds seals() {
  Seeds seeds;
  // The marker has to come first, since the target cuts the input at its first occurrence. Parent
  // folders need no entries of their own; the target makes them on the way.
  const std::string tree =
      "\n#tree\n" + treeEntry('F', "Resources/en.lproj/Strings.txt", "hello\n") +
      treeEntry('F', "Resources/icon.icns", "icns") + treeEntry('L', "Resources/Link", "icon.icns") +
      treeEntry('F', "Resources/.DS_Store", "Bud1") + treeEntry('D', "Frameworks/Kit.framework/Versions/A/Resources") +
      treeEntry('L', "Frameworks/Kit.framework/Versions/Current", "A");
  // The hashes are computed from the same contents the tree writes, so a change to one needs the
  // same change in the other. The framework is nested code and is recorded by cdhash and
  // requirement, not by a file hash.
  const std::string files2 =
      "<key>Resources/en.lproj/Strings.txt</key><dict><key>hash2</key><data>" + sealHash("hello\n") +
      "</data><key>optional</key><true/></dict><key>Resources/icon.icns</key><dict><key>hash2</key><data>" +
      sealHash("icns") +
      "</data></dict><key>Resources/Link</key><dict><key>symlink</key><string>icon.icns</string></dict>"
      "<key>Frameworks/Kit.framework</key><dict><key>cdhash</key><data>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</data>"
      "<key>requirement</key><string>identifier \"com.example.Kit\"</string></dict>";
  seeds.emplace_back("sealed-app", sealOf(files2) + tree);
  seeds.emplace_back("sealed-app-binary", binaryForm(sealOf(files2)) + tree);
  // Weight 3000 tops the highest default, 2000, so the omit rule wins over the plain Resources/
  // rule for everything in plugins/. The seed below puts a file there that files2 does not list.
  const std::string weakRules = std::string(kDefaultRules) +
                                "<key>^Resources/plugins/</key><dict><key>omit</key><true/><key>weight</key>"
                                "<real>3000</real></dict><key>^Resources/off$</key><false/>";
  seeds.emplace_back("weak-rules",
                     sealOf(files2, weakRules) + tree + treeEntry('F', "Resources/plugins/evil.dylib", "x"));
  seeds.emplace_back("signature-folder-extra", sealOf(files2) + tree + treeEntry('F', "_CodeSignature/evil", "x"));
  // The inputs that crashed or stalled the check once: a seal nested past
  // any real one behind a processing instruction, a binary seal whose
  // UTF-16 key holds U+0000, and rules whose matching costs without bound.
  std::string hidden = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
  // The closing tag sits inside a processing instruction and closes nothing. Counting tags in the
  // text finds them balanced, while a parser ends up 400 arrays deep.
  for (int i = 0; i < 400; ++i) hidden += "<array><?x </array>?>";
  seeds.emplace_back("nested-behind-instructions", hidden + std::string(400 * 8, ' ') + "</plist>\n");
  seeds.emplace_back("utf16-key-with-nul", std::string("bplist00\xd1\x01\x02\x62\x00\x61\x00\x00\x09\x08\x0b\x10", 17) +
                                               std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" +
                                               std::string(8, '\0') + std::string(7, '\0') + "\x11");
  // The final b makes a match impossible, so a backtracking matcher tries the many ways to split
  // the 95 letters first. At 96 bytes the path stays below the target's limit of 200.
  seeds.emplace_back("backreference-rule", sealOf("", "<key>^(a*)*\\1\\1\\1$</key><true/>") + "\n#tree\n" +
                                               treeEntry('F', std::string(95, 'a') + "b", "x"));
  // Four nested repeats of up to 100 amount to 100 million copies of the letter when written out.
  // The cost lies in the rule, so a one-letter path is enough.
  seeds.emplace_back("nested-repeat-rule", sealOf("", "<key>((((a{1,100}){1,100}){1,100}){1,100})</key><true/>") +
                                               "\n#tree\n" + treeEntry('F', "a", "x"));
  return seeds;
}

// Nothing is deleted here: a seed that is renamed or dropped from its list stays in the folder
// until removed by hand.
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
  // With -p unzip writes just the file's bytes to standard output, so nothing is unpacked to disk.
  // The path inside the zip is fixed and must match the app's layout.
  std::string command = "unzip -p '" + zip + "' DevSignedApp.app/Contents/MacOS/SignedApp";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string bytes;
  char buffer[65536];
  for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, read);
  // The exit status is known only after the pipe is closed. Bytes from a failed unzip are dropped,
  // so a partial executable never becomes a seed.
  return pclose(pipe) == 0 ? bytes : std::string();
}

// Returns the process's exit code, and writes no seed at all when the executable cannot be read.
int writeSignedAppSeeds(const std::string& zip, const fs::path& folder) {
  std::string executable = signedAppExecutable(zip);
  if (executable.empty()) {
    std::cerr << "make_fuzz_seeds: cannot read the executable of " << zip << " (is unzip installed?)\n";
    return 1;
  }
  // One executable gives three starting points: the whole file, its signature alone, and the blob
  // in slot 0x10000, where a superblob keeps the CMS signature.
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
  // The same archives serve twice: above for parsing alone, here for extraction, where the escape
  // attempts meet real folders and links.
  write(corpus / "extract_archive", archives());
  write(corpus / "decompress_payload", payloads());
  write(corpus / "plist_lookup", plists());
  write(corpus / "code_signature", programs());
  write(corpus / "bundle_seal", seals());
  return 0;
}
