#include "pack/macho/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace harrowmint::pack {
namespace {

std::string hexOf(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

const std::string kMillionA(1000000, 'a');
constexpr std::string_view kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct Case {
  DigestKind kind;
  std::string_view message;
  const char* digest;
};

// The published test vectors of SHA-1, SHA-256 and SHA-384: the empty
// message, "abc", the 448-bit message that needs a second block for its
// padding, and a million "a".
const Case kVectors[] = {
    {DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestKind::Sha1, kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestKind::Sha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {DigestKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestKind::Sha256, kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestKind::Sha256, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestKind::Sha384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {DigestKind::Sha384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {DigestKind::Sha384, kTwoBlocks,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {DigestKind::Sha384, kMillionA,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
};

TEST(Digest, PublishedVectorsInOneCall) {
  for (const Case& c : kVectors) {
    std::string digest = digestOf(c.kind, c.message);
    EXPECT_EQ(digest.size(), digestSize(c.kind)) << c.digest;
    EXPECT_EQ(hexOf(digest), c.digest) << "message of " << c.message.size() << " bytes";
  }
}

// Files are hashed in pieces of any size: pieces that end inside a block, on
// its end and across several give the digest of the whole, and digesters
// used side by side keep their own state.
TEST(Digest, PublishedVectorsInPiecesAndSideBySide) {
  const size_t pieceSizes[] = {0, 1, 63, 64, 65, 127, 4096, 100003};
  for (const Case& c : kVectors) {
    Digester pieces(c.kind);
    Digester other(c.kind);
    std::string_view rest = c.message;
    size_t count = 0;
    for (; !rest.empty(); ++count) {
      std::string_view piece = rest.substr(0, pieceSizes[count % std::size(pieceSizes)]);
      pieces.add(piece);
      other.add("x");
      rest.remove_prefix(piece.size());
    }
    EXPECT_EQ(hexOf(pieces.finish()), c.digest) << "message of " << c.message.size() << " bytes";
    EXPECT_EQ(other.finish(), digestOf(c.kind, std::string(count, 'x')));
  }
}

}  // namespace
}  // namespace harrowmint::pack
