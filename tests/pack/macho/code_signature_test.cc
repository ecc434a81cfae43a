/*
 * Reads the code signature of a slice built in memory, first intact and then with one flaw at a
 * time written into its bytes. The offsets rest on the builder's layout, with 16128 bytes of code
 * in pages of 4096 and the signature in the last 256 bytes, so a change there shifts every edit.
 * Problems are compared as whole text, which means a flaw must yield its own message and no
 * further ones.
 */
#include "pack/macho/code_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/macho_builder.h"

namespace harrowmint::pack {
namespace {

// The tests' slices carry their signature in their last 256 bytes: the
// superblob's 20 bytes of header and index, then the code directory.
constexpr size_t kSignatureAt = 0x4000 - 256;
// The superblob header takes 12 bytes (magic, length, count) and its one index entry 8 (type,
// offset). Hence the count lies at kSignatureAt + 8, the type at + 12 and the offset at + 16.
constexpr size_t kDirectoryAt = kSignatureAt + 20;

// Overwrites four bytes in place and never grows the string, so at + 3 must lie inside it.
void putBigEndian32(std::string& bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

// One line for each problem and an empty string for none, so one comparison covers both texts and
// number.
std::string problemsOf(const SliceSignature& signature) {
  std::string text;
  for (const std::string& problem : signature.problems) text += problem + "\n";
  return text;
}

TEST(CodeSignature, ReadsASliceSignedAsALinkerSignsIt) {
  std::string slice = testing::thinMachO(testing::MachOSlice{});
  SliceSignature signature = readSliceSignature(slice);
  ASSERT_TRUE(signature.present);
  EXPECT_EQ(problemsOf(signature), "");
  ASSERT_EQ(signature.blobs.directories.size(), 1u);
  const CodeDirectory& directory = signature.blobs.directories.front();
  EXPECT_EQ(directory.identifier, "launcher");
  EXPECT_EQ(directory.team, "");
  EXPECT_EQ(directory.hashName(), "SHA-256");
  EXPECT_EQ(directory.codeLimit, kSignatureAt);
  // 16128 bytes fill three pages of 4096 and 3840 bytes of a fourth.
  EXPECT_EQ(directory.codeSlots, 4u);
  EXPECT_EQ(directory.cdhash().size(), kCdhashBytes);
  EXPECT_EQ(signerOf(signature.blobs), Signer::LinkerSigned);
  testing::MachOSlice withoutSignature;
  withoutSignature.codeSignature = false;
  EXPECT_FALSE(readSliceSignature(testing::thinMachO(withoutSignature)).present);
}

// Each field a reader must not take on trust, broken in a copy.
TEST(CodeSignature, EveryBrokenFieldIsNamed) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    std::string problem;
  };
  // Within the code directory, byte 8 holds the version, 16 the offset of the hashes, 28 the page
  // count, 32 the code limit, 36 the hash size, 37 the hash type and 39 the page size as a power
  // of two. The page hashes start at 97 with 32 bytes each, so 97 + 32 is the first byte of page
  // 1's hash. Forty index entries would need 12 + 40 * 8 = 332 of 256 bytes.
  const std::vector<Case> cases = {
      {"zeroed", [](std::string& s) { std::fill(s.begin() + kSignatureAt, s.end(), '\0'); },
       "the code signature is all zero bytes"},
      {"wrong magic", [](std::string& s) { putBigEndian32(s, kSignatureAt, 0xfade0cc1); },
       "the code signature is no signature blob (wrong magic)"},
      {"an index past the end", [](std::string& s) { putBigEndian32(s, kSignatureAt + 8, 40); },
       "the code signature's blob index runs past its end"},
      {"a blob past the end", [](std::string& s) { putBigEndian32(s, kSignatureAt + 16, 250); },
       "the code signature's blob index runs past its end"},
      {"no code directory", [](std::string& s) { putBigEndian32(s, kSignatureAt + 12, 2); },
       "the code signature has no code directory"},
      {"a version macOS does not read", [](std::string& s) { putBigEndian32(s, kDirectoryAt + 8, 0x30000); },
       "its code directory has version 196608, which macOS does not read"},
      {"an unknown hash type", [](std::string& s) { s[kDirectoryAt + 37] = 9; },
       "its code directory uses hash type 9, which is not known"},
      {"a hash size that does not fit", [](std::string& s) { s[kDirectoryAt + 36] = 20; },
       "its code directory's hash size does not fit its type"},
      {"hashes outside the directory", [](std::string& s) { putBigEndian32(s, kDirectoryAt + 16, 400); },
       "its code directory's hashes lie outside it"},
      {"a page count that does not fit the code", [](std::string& s) { putBigEndian32(s, kDirectoryAt + 28, 3); },
       "its code directory has 3 page hashes for 4 pages of code"},
      {"a code limit short of the signature",
       [](std::string& s) {
         // Three pages cover it, and then their hashes still hold.
         putBigEndian32(s, kDirectoryAt + 32, 3 * 4096);
         // The count has to follow the limit; four hashes for three pages would be a problem of
         // another kind.
         putBigEndian32(s, kDirectoryAt + 28, 3);
       },
       "its code directory covers 12288 bytes, but its code runs to the signature at 16128"},
      // The kernel maps code in pages of 4 KiB (Intel) or 16 KiB (Apple
      // silicon) and loads no code directory with other pages; one page
      // for the whole code (shift 0) is for files that are never mapped.
      {"one page for the whole code",
       [](std::string& s) {
         s[kDirectoryAt + 39] = 0;
         // The single page matches the new page size, which leaves the size itself as the only
         // fault.
         putBigEndian32(s, kDirectoryAt + 28, 1);
       },
       "its code directory has pages of 2^0 bytes, which macOS does not load (4 or 16 KiB)"},
      {"pages of 64 KiB",
       [](std::string& s) {
         s[kDirectoryAt + 39] = 16;
         // One page of 65536 bytes holds all 16128.
         putBigEndian32(s, kDirectoryAt + 28, 1);
       },
       "its code directory has pages of 2^16 bytes, which macOS does not load (4 or 16 KiB)"},
      {"an Intel slice with pages of 16 KiB",
       [](std::string& s) {
         // The CPU type is little-endian, so its low byte at 4 is enough to turn arm64 into
         // x86_64. Pages of 16 KiB are wrong only for Intel, and without this the case would show
         // no page size fault.
         s[4] = 0x07;  // the CPU type: x86_64
         s[kDirectoryAt + 39] = 14;
         putBigEndian32(s, kDirectoryAt + 28, 1);
       },
       "its code directory has pages of 2^14 bytes, which an Intel Mac does not load (4 KiB)"},
      {"a flipped code byte", [](std::string& s) { s[3 * 4096 + 5] ^= 1; }, "page 3 differs (SHA-256)"},
      {"two flipped pages", [](std::string& s) { s[100] ^= 1, s[4096 + 100] ^= 1; },
       "page 0 differs (SHA-256), and 1 more page"},
      {"a page hash changed", [](std::string& s) { s[kDirectoryAt + 97 + 32] ^= 1; }, "page 1 differs (SHA-256)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string slice = testing::thinMachO(testing::MachOSlice{});
    c.change(slice);
    SliceSignature signature = readSliceSignature(slice);
    // A signature counts as present even when it is broken or all zeros; only the problems tell
    // the difference.
    EXPECT_TRUE(signature.present);
    EXPECT_EQ(problemsOf(signature), c.problem + "\n");
  }
}

}  // namespace
}  // namespace harrowmint::pack
