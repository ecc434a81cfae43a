#include "support/code_signature_edits.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "support/sha256.h"

namespace harrowmint::testing {

namespace {
constexpr uint32_t kCodeSignatureCommand = 0x1d;
constexpr uint32_t kCmsSlot = 0x10000;

uint32_t little32(const std::string& bytes, size_t at) {
  return uint32_t{static_cast<unsigned char>(bytes.at(at))} |
         uint32_t{static_cast<unsigned char>(bytes.at(at + 1))} << 8 |
         uint32_t{static_cast<unsigned char>(bytes.at(at + 2))} << 16 |
         uint32_t{static_cast<unsigned char>(bytes.at(at + 3))} << 24;
}
uint32_t big32(const std::string& bytes, size_t at) {
  return uint32_t{static_cast<unsigned char>(bytes.at(at))} << 24 |
         uint32_t{static_cast<unsigned char>(bytes.at(at + 1))} << 16 |
         uint32_t{static_cast<unsigned char>(bytes.at(at + 2))} << 8 |
         uint32_t{static_cast<unsigned char>(bytes.at(at + 3))};
}
void putBig32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (24 - 8 * i));
}

std::string sha256Bytes(std::string_view data) {
  std::string hex = sha256Hex(std::string(data));
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct Superblob {
  size_t offset = 0;    // in the file
  size_t reserved = 0;  // LC_CODE_SIGNATURE's size
};

Superblob superblobOf(const std::string& macho) {
  uint32_t commands = little32(macho, 16);
  size_t at = 32;
  for (uint32_t i = 0; i < commands; ++i) {
    if (little32(macho, at) == kCodeSignatureCommand) return {little32(macho, at + 8), little32(macho, at + 12)};
    at += little32(macho, at + 4);
  }
  throw std::runtime_error("the file has no LC_CODE_SIGNATURE");
}

// The file offsets of the blobs of the given types' index entries.
struct BlobAt {
  uint32_t type;
  size_t offset;  // in the file
};
std::vector<BlobAt> blobsOf(const std::string& macho) {
  Superblob superblob = superblobOf(macho);
  std::vector<BlobAt> blobs;
  uint32_t count = big32(macho, superblob.offset + 8);
  for (uint32_t i = 0; i < count; ++i) {
    size_t entry = superblob.offset + 12 + 8 * i;
    blobs.push_back({big32(macho, entry), superblob.offset + big32(macho, entry + 4)});
  }
  return blobs;
}

bool isCodeDirectory(uint32_t type) { return type == 0 || (type >= 0x1000 && type < 0x1005); }

// Only SHA-256 directories, as the real test apps carry.
void requireSha256(const std::string& macho, size_t directory) {
  if (macho.at(directory + 37) != 2 || macho.at(directory + 36) != 32)
    throw std::runtime_error("this helper re-hashes SHA-256 code directories only");
}
}  // namespace

std::string signatureSuperblob(const std::string& macho) {
  Superblob superblob = superblobOf(macho);
  return macho.substr(superblob.offset, big32(macho, superblob.offset + 4));
}

std::string signatureBlob(const std::string& macho, uint32_t type) {
  for (const BlobAt& blob : blobsOf(macho)) {
    if (blob.type != type) continue;
    uint32_t length = big32(macho, blob.offset + 4);
    return type == kCmsSlot ? macho.substr(blob.offset + 8, length - 8) : macho.substr(blob.offset, length);
  }
  return {};
}

void replaceCms(std::string& macho, std::string_view cms) {
  Superblob superblob = superblobOf(macho);
  for (const BlobAt& blob : blobsOf(macho)) {
    if (blob.type != kCmsSlot) continue;
    size_t end = blob.offset + 8 + cms.size();
    if (end > superblob.offset + superblob.reserved) throw std::runtime_error("the CMS does not fit the signature");
    // The CMS is the superblob's last blob in what codesign writes.
    std::fill(macho.begin() + static_cast<long>(blob.offset) + 8,
              macho.begin() + static_cast<long>(superblob.offset + superblob.reserved), '\0');
    macho.replace(blob.offset + 8, cms.size(), cms);
    putBig32(macho, blob.offset + 4, static_cast<uint32_t>(8 + cms.size()));
    putBig32(macho, superblob.offset + 4, static_cast<uint32_t>(end - superblob.offset));
    return;
  }
  throw std::runtime_error("the signature has no CMS blob");
}

void rehashCodePages(std::string& macho) {
  for (const BlobAt& blob : blobsOf(macho)) {
    if (!isCodeDirectory(blob.type)) continue;
    size_t directory = blob.offset;
    requireSha256(macho, directory);
    uint32_t hashOffset = big32(macho, directory + 16);
    uint32_t codeSlots = big32(macho, directory + 28);
    uint32_t codeLimit = big32(macho, directory + 32);
    size_t pageSize = size_t{1} << static_cast<unsigned char>(macho.at(directory + 39));
    for (uint32_t page = 0; page < codeSlots; ++page) {
      size_t start = page * pageSize;
      std::string hash =
          sha256Bytes(std::string_view(macho).substr(start, std::min<size_t>(pageSize, codeLimit - start)));
      macho.replace(directory + hashOffset + 32 * page, 32, hash);
    }
  }
}

void rehashSpecialSlot(std::string& macho, uint32_t slot, std::string_view item) {
  std::string hash = sha256Bytes(item);
  for (const BlobAt& blob : blobsOf(macho)) {
    if (!isCodeDirectory(blob.type)) continue;
    requireSha256(macho, blob.offset);
    uint32_t hashOffset = big32(macho, blob.offset + 16);
    macho.replace(blob.offset + hashOffset - 32 * slot, 32, hash);
  }
}

}  // namespace harrowmint::testing
