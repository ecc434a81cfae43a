#pragma once

// The big-endian fields that Apple's signature blobs are made of, appended
// to a byte string: the one way the signing side writes them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harrowmint::pack {

void appendBig32(std::string& out, uint32_t value);
void appendBig64(std::string& out, uint64_t value);
// Overwrites the 4 bytes at offset (which must lie inside out).
void putBig32(std::string& out, size_t offset, uint32_t value);
// A length-prefixed datum as requirements store one: the 32-bit length,
// the bytes, then zeros up to a multiple of 4.
void appendLengthPrefixed(std::string& out, std::string_view bytes);

// A blob: magic, the whole length (8 more than body), then body.
std::string blobOf(uint32_t magic, std::string_view body);

// A superblob of magic holding (type, blob) pairs in the order given, each
// blob after the index at the offset the index records.
struct TypedBlob {
  uint32_t type;
  std::string blob;
};
std::string superblobOf(uint32_t magic, const std::vector<TypedBlob>& blobs);

}  // namespace harrowmint::pack
