// A payload cut at every offset, run through the built launcher: each cut
// ends with the name its frame structure gives and the exact content of the
// frames before it.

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
  const std::string start = kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " + tarPath + "\n";
  for (size_t cut = 0; cut <= payload.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(payload.size()));
    sandbox.writePayload(payload.substr(0, cut));
    std::string expected;
    std::string expectedTar;
    bool atBoundary =
        std::find(structure.frameEnds.begin(), structure.frameEnds.end(), cut) != structure.frameEnds.end();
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
      expected =
          start + "Time taken to decompress: N ns\n" +
          (expectedTar.empty() ? "Time taken to untar: N ns\nerror: FileNotFound\n" : "error: UnexpectedEndOfStream\n");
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
