/*
 * Lays out a code directory in one forward pass: offsets and sizes are worked out first, then the
 * header, names, special slots and page hashes are appended in that order. Both public functions
 * use the same helpers, so a size asked for early matches the blob built later, provided the
 * names, the highest filled slot and the code length stay the same.
 */
#include "pack/signing/code_directory_builder.h"

#include "pack/macho/code_signature.h"
#include "pack/macho/digest.h"
#include "pack/signing/blob_writer.h"

namespace harrowmint::pack {

namespace {
// Must equal the bytes appended ahead of the identifier: 36 for nine 32-bit fields, 4 single
// bytes, 16 for four more 32-bit fields and 32 for four 64-bit ones.
constexpr size_t kHeaderBytes = 88;  // through the exec segment's flags
constexpr size_t kHashBytes = 32;
constexpr uint64_t kPageBytes = uint64_t{1} << kSignedPageShift;

// Gives the highest filled slot, not how many are filled: with only slots 2 and 5 set it is 5, and
// slots 1, 3 and 4 are written as zeros.
size_t usedSpecialSlots(const CodeDirectoryInput& input) {
  size_t used = 0;
  for (size_t index = 0; index < kSpecialSlotCount; ++index) {
    if (input.specialSlots[index]) used = index + 1;
  }
  return used;
}

size_t namesBytes(const CodeDirectoryInput& input) {
  return input.identifier.size() + 1 + (input.team.empty() ? 0 : input.team.size() + 1);
}

// Rounds up: 4097 bytes make 2 pages, and no bytes make none.
uint64_t pagesOf(uint64_t codeLength) { return (codeLength + kPageBytes - 1) / kPageBytes; }
}  // namespace

size_t codeDirectorySize(const CodeDirectoryInput& input, uint64_t codeLength) {
  return kHeaderBytes + namesBytes(input) + (usedSpecialSlots(input) + pagesOf(codeLength)) * kHashBytes;
}

std::string buildCodeDirectory(const CodeDirectoryInput& input) {
  size_t specialSlots = usedSpecialSlots(input);
  uint64_t pages = pagesOf(input.code.size());
  uint32_t identOffset = kHeaderBytes;
  uint32_t teamOffset = input.team.empty() ? 0 : static_cast<uint32_t>(identOffset + input.identifier.size() + 1);
  // Points at the hash of page 0, past the special slots. Identifier "abc", no team and 2 slots
  // give 88 + 4 + 64 = 156.
  uint32_t hashOffset = static_cast<uint32_t>(kHeaderBytes + namesBytes(input) + specialSlots * kHashBytes);
  size_t length = codeDirectorySize(input, input.code.size());
  bool wideLimit = input.code.size() > UINT32_MAX;

  std::string blob;
  blob.reserve(length);
  appendBig32(blob, kCodeDirectoryMagic);
  appendBig32(blob, static_cast<uint32_t>(length));
  appendBig32(blob, kSignedCodeDirectoryVersion);
  appendBig32(blob, input.flags);
  appendBig32(blob, hashOffset);
  appendBig32(blob, identOffset);
  appendBig32(blob, static_cast<uint32_t>(specialSlots));
  appendBig32(blob, static_cast<uint32_t>(pages));
  appendBig32(blob, wideLimit ? 0 : static_cast<uint32_t>(input.code.size()));
  blob.push_back(static_cast<char>(kHashBytes));
  blob.push_back(static_cast<char>(kSha256HashType));
  blob.push_back('\0');  // platform: not Apple's own
  blob.push_back(static_cast<char>(kSignedPageShift));
  appendBig32(blob, 0);  // spare
  appendBig32(blob, 0);  // scatter: none
  appendBig32(blob, teamOffset);
  appendBig32(blob, 0);  // spare
  appendBig64(blob, wideLimit ? input.code.size() : 0);
  appendBig64(blob, input.execSegmentBase);
  appendBig64(blob, input.execSegmentLimit);
  appendBig64(blob, input.execSegmentFlags);
  blob.append(input.identifier).push_back('\0');
  if (!input.team.empty()) blob.append(input.team).push_back('\0');
  // Slot n is found n hashes before hashOffset, so slot 1 must be written last, right against the
  // page hashes.
  for (size_t slot = specialSlots; slot >= 1; --slot) {
    const auto& hash = input.specialSlots[slot - 1];
    blob.append(hash ? *hash : std::string(kHashBytes, '\0'));
  }
  // substr shortens the last piece, so a partial final page is hashed without padding.
  for (uint64_t page = 0; page < pages; ++page)
    blob.append(digestOf(DigestKind::Sha256, input.code.substr(page * kPageBytes, kPageBytes)));
  return blob;
}

}  // namespace harrowmint::pack
