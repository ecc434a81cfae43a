#pragma once

// The code directory that codesign writes for a slice (version 0x20400,
// with the exec-segment fields): SHA-256 hashes of each 4 KiB page of the
// code up to the signature, and of the special slots that bind the
// signature to its bundle and to its own blobs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harrowmint::pack {

inline constexpr uint32_t kSignedCodeDirectoryVersion = 0x20400;
inline constexpr uint32_t kSignedPageShift = 12;
inline constexpr uint8_t kSha256HashType = 2;
inline constexpr uint32_t kMainBinaryExecSegmentFlag = 0x1;
inline constexpr size_t kSpecialSlotCount = 7;

struct CodeDirectoryInput {
  std::string identifier;
  std::string team;  // empty: none recorded
  uint32_t flags = 0;
  // The slice's bytes up to the signature's start: every page of them is hashed.
  std::string_view code;
  // The hashes of special slots 1 to 7 (index 0 is slot 1); a slot without
  // one is zero. The directory holds as many slots as the highest given.
  std::array<std::optional<std::string>, kSpecialSlotCount> specialSlots;
  uint64_t execSegmentBase = 0;
  uint64_t execSegmentLimit = 0;
  uint64_t execSegmentFlags = 0;
};

// The code directory blob (magic 0xfade0c02): header, identifier, team,
// special slots from the highest down, then the page hashes.
std::string buildCodeDirectory(const CodeDirectoryInput& input);

// The number of code directory bytes buildCodeDirectory gives for input,
// without hashing: the space a signature needs is known before the code is
// final.
size_t codeDirectorySize(const CodeDirectoryInput& input, uint64_t codeLength);

}  // namespace harrowmint::pack
