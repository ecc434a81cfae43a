#pragma once

// Room for a new code signature in a Mach-O file, made as codesign makes
// it: in each 64-bit slice, the old signature (the linker's ad hoc one, or
// any) is cut off, LC_CODE_SIGNATURE points at the new one's place at the
// end of __LINKEDIT (added where the slice had none, in the spare room
// after the load commands), and __LINKEDIT grows in file and memory size to
// hold the space reserved; nothing else in a slice changes. A universal
// file is put back together with every slice at its alignment and the
// universal header's offsets and sizes following.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace harrowmint::pack {

// Where a slice's signature goes, read from its load commands.
struct SignaturePlace {
  uint64_t offset = 0;            // the signature's start: the code the pages cover ends here
  uint64_t execSegmentBase = 0;   // __TEXT's file offset
  uint64_t execSegmentLimit = 0;  // and file size
  bool mainExecutable = false;    // MH_EXECUTE
};

// The place of a thin 64-bit slice's signature, or why it cannot hold one:
// not a 64-bit Mach-O, load commands that do not read, no __TEXT or
// __LINKEDIT, __LINKEDIT not last in the file, or no room for a new
// LC_CODE_SIGNATURE.
std::variant<SignaturePlace, std::string> signaturePlace(std::string_view slice);

// The slice up to place.offset with its load commands made to hold a
// signature of reserved bytes there (LC_CODE_SIGNATURE's offset and size,
// __LINKEDIT's file and memory size): the bytes whose pages the new code
// directory hashes. The signature, padded to reserved, follows it.
std::string sliceBeforeSignature(std::string_view slice, const SignaturePlace& place, uint32_t reserved);

// The bytes codesign reserves for a signature whose blobs other than the
// CMS take blobBytes: room for a CMS with its chain and a timestamp, kept
// a multiple of 16.
uint32_t reservedSignatureBytes(size_t blobBytes);

// A file's slices: one, the whole file, for a thin Mach-O; a universal
// file's in its header's order, with their alignment.
struct FileSlice {
  std::string_view bytes;
  uint32_t cpuType = 0;
  uint32_t cpuSubtype = 0;
  uint32_t alignShift = 0;
};
struct SliceList {
  bool universal = false;
  uint64_t firstOffset = 0;
  std::vector<FileSlice> slices;
};
// The slices of a Mach-O file to be signed, or why it cannot be: not Mach-O,
// a universal header of the 64-bit form, a header whose slices do not lie
// in the file.
std::variant<SliceList, std::string> slicesToSign(std::string_view file);

// The file made of signed slices (in list's order): a thin one as it is, a
// universal one behind a header whose offsets keep each slice at its
// alignment from the first slice's old offset on.
std::string joinSlices(const SliceList& list, const std::vector<std::string>& signedSlices);

}  // namespace harrowmint::pack
