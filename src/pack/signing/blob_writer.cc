/*
 * Builds the nested layout of signature blobs by appending to strings, integers most significant
 * byte first whatever the host's own order. Lengths and offsets are cut to 32 bits, so a blob must
 * stay below 4 GiB.
 */
#include "pack/signing/blob_writer.h"

namespace harrowmint::pack {

void appendBig32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void appendBig64(std::string& out, uint64_t value) {
  appendBig32(out, static_cast<uint32_t>(value >> 32));
  appendBig32(out, static_cast<uint32_t>(value));
}

void putBig32(std::string& out, size_t offset, uint32_t value) {
  for (int index = 0; index < 4; ++index) out[offset + index] = static_cast<char>((value >> (24 - 8 * index)) & 0xff);
}

void appendLengthPrefixed(std::string& out, std::string_view bytes) {
  appendBig32(out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
  // The outer % 4 turns a pad of 4 into 0: 5 bytes get 3 zeros, 8 bytes get none. The stored
  // length leaves the padding out.
  out.append((4 - bytes.size() % 4) % 4, '\0');
}

std::string blobOf(uint32_t magic, std::string_view body) {
  std::string blob;
  appendBig32(blob, magic);
  appendBig32(blob, static_cast<uint32_t>(body.size() + 8));
  blob.append(body);
  return blob;
}

std::string superblobOf(uint32_t magic, const std::vector<TypedBlob>& blobs) {
  std::string index;
  // Bodies start after the 12-byte header (magic, length, count) and 8 index bytes for each blob:
  // with two blobs, at 28.
  uint32_t offset = static_cast<uint32_t>(12 + 8 * blobs.size());
  std::string bodies;
  for (const TypedBlob& blob : blobs) {
    appendBig32(index, blob.type);
    appendBig32(index, offset + static_cast<uint32_t>(bodies.size()));
    bodies += blob.blob;
  }
  std::string superblob;
  appendBig32(superblob, magic);
  appendBig32(superblob, static_cast<uint32_t>(12 + index.size() + bodies.size()));
  appendBig32(superblob, static_cast<uint32_t>(blobs.size()));
  return superblob + index + bodies;
}

}  // namespace harrowmint::pack
