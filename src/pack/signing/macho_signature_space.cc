/*
 * Finds where a signature goes in each slice of a Mach-O file, rewrites the load commands to
 * match, and puts the signed slices back into one file. The calls run in a fixed order:
 * slicesToSign splits the file, signaturePlace checks a slice and picks the offset,
 * reservedSignatureBytes sets the space, sliceBeforeSignature makes the bytes to hash, and
 * joinSlices assembles the result. Both slice functions parse the commands through readCommands,
 * and the positions it records hold in the rewritten copy too, because nothing before the
 * signature moves.
 */
#include "pack/signing/macho_signature_space.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "pack/macho/macho_slices.h"
#include "pack/signing/blob_writer.h"

namespace harrowmint::pack {

namespace {
constexpr size_t kHeaderBytes = 32;  // mach_header_64
constexpr uint32_t kSegment64Command = 0x19;
// These positions count from the start of a segment_command_64, whose 72 bytes are followed by its
// section_64 records of 80 bytes each; the kSection positions count from the start of such a
// record.
constexpr size_t kSegmentNameAt = 8;
constexpr size_t kSegmentVmSizeAt = 32;
constexpr size_t kSegmentFileOffsetAt = 40;
constexpr size_t kSegmentFileSizeAt = 48;
constexpr size_t kSegmentSectionCountAt = 64;
constexpr size_t kSegmentBytes = 72;
constexpr size_t kSectionBytes = 80;
constexpr size_t kSectionOffsetAt = 48;
constexpr size_t kSectionTypeFlagsAt = 64;
constexpr uint32_t kZeroFillSections[] = {0x1, 0xc, 0x12};  // S_ZEROFILL, S_GB_ZEROFILL, S_THREAD_LOCAL_ZEROFILL
constexpr size_t kLinkeditDataBytes = 16;                   // linkedit_data_command
constexpr uint32_t kExecutableFileType = 2;
constexpr uint32_t kSignatureAlignment = 16;
// What codesign leaves for the CMS beside the other blobs: the chain and
// a timestamp token fit in it with room to spare.
constexpr uint32_t kCmsReserve = 18000;
constexpr uint32_t kUniversalHeaderBytes = 8;
constexpr uint32_t kUniversalEntryBytes = 20;

uint64_t littleEndian64(std::string_view bytes, size_t at) {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return littleEndian32(bytes, at) | (uint64_t{littleEndian32(bytes, at + 4)} << 32);
}

void putLittle32(std::string& out, size_t at, uint32_t value) {
  // Overwrites four bytes in place, lowest first, so 0x4000 becomes 00 40 00 00; out must already
  // reach past at + 3.
  for (int index = 0; index < 4; ++index) out[at + index] = static_cast<char>((value >> (8 * index)) & 0xff);
}

void putLittle64(std::string& out, size_t at, uint64_t value) {
  putLittle32(out, at, static_cast<uint32_t>(value));
  putLittle32(out, at + 4, static_cast<uint32_t>(value >> 32));
}

// Rounds up to a multiple of alignment, which must not be zero: 50001 to 16 gives 50016, and 50016
// stays as it is.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The commands of a slice, and the places signing rewrites.
struct Commands {
  // As the header states them; bytes leaves out the 32 bytes of the header itself.
  uint32_t count = 0;
  uint32_t bytes = 0;
  // Each position is that of the command's first byte in the slice, empty when the slice has no
  // such command.
  std::optional<size_t> text;
  std::optional<size_t> linkedit;
  std::optional<size_t> signature;
  uint64_t firstSectionData = UINT64_MAX;  // where the first section's bytes start
  uint64_t segmentsEnd = 0;                // the end of every segment but __LINKEDIT in the file
};

std::variant<Commands, std::string> readCommands(std::string_view slice) {
  if (slice.size() < kHeaderBytes || littleEndian32(slice, 0) != kThin64Magic)
    return std::string("it is not a 64-bit Mach-O");
  Commands commands;
  commands.count = littleEndian32(slice, 16);
  commands.bytes = littleEndian32(slice, 20);
  // The size check above keeps this subtraction from wrapping, and from here on every command is
  // read inside the slice.
  if (commands.bytes > slice.size() - kHeaderBytes) return std::string("its load commands run past its end");
  size_t at = kHeaderBytes;
  size_t end = kHeaderBytes + commands.bytes;
  for (uint32_t index = 0; index < commands.count; ++index) {
    if (end - at < 8) return std::string("its load commands do not read");
    uint32_t command = littleEndian32(slice, at);
    uint32_t size = littleEndian32(slice, at + 4);
    // A size of at least 8 that fits in what is left keeps at from passing end, so end - at never
    // wraps, and makes each round advance, so a huge count runs out of bytes and is refused.
    if (size < 8 || size > end - at || size % 8 != 0) return std::string("its load commands do not read");
    if (command == kSegment64Command) {
      if (size < kSegmentBytes) return std::string("its load commands do not read");
      std::string_view name = slice.substr(at + kSegmentNameAt, 16);
      // A segment name fills 16 bytes padded with zeros, and one of full length has no terminator;
      // find then gives npos and all 16 are kept.
      name = name.substr(0, name.find('\0'));
      uint64_t fileOffset = littleEndian64(slice, at + kSegmentFileOffsetAt);
      uint64_t fileSize = littleEndian64(slice, at + kSegmentFileSizeAt);
      if (name == "__TEXT") commands.text = at;
      // __LINKEDIT stays out of segmentsEnd so that signaturePlace can test that it starts at or
      // after the end of all the others; segments without file bytes do not count.
      if (name == "__LINKEDIT") {
        commands.linkedit = at;
      } else if (fileSize > 0) {
        commands.segmentsEnd = std::max(commands.segmentsEnd, fileOffset + fileSize);
      }
      uint32_t sections = littleEndian32(slice, at + kSegmentSectionCountAt);
      // Dividing avoids a product that could overflow. A command of 232 bytes has room for (232 -
      // 72) / 80 = 2 sections.
      if (sections > (size - kSegmentBytes) / kSectionBytes) return std::string("its load commands do not read");
      for (uint32_t section = 0; section < sections; ++section) {
        size_t sectionAt = at + kSegmentBytes + section * kSectionBytes;
        // The low byte of the flags is the section's type; the rest are attributes. Zero-fill
        // sections have no bytes in the file, so their offsets must not limit the room after the
        // load commands.
        uint32_t type = littleEndian32(slice, sectionAt + kSectionTypeFlagsAt) & 0xff;
        uint32_t offset = littleEndian32(slice, sectionAt + kSectionOffsetAt);
        bool zeroFill =
            std::find(std::begin(kZeroFillSections), std::end(kZeroFillSections), type) != std::end(kZeroFillSections);
        if (!zeroFill && offset != 0) commands.firstSectionData = std::min<uint64_t>(commands.firstSectionData, offset);
      }
    } else if (command == kCodeSignatureCommand) {
      if (size != kLinkeditDataBytes) return std::string("its LC_CODE_SIGNATURE does not read");
      commands.signature = at;
    }
    at += size;
  }
  return commands;
}
}  // namespace

std::variant<SignaturePlace, std::string> signaturePlace(std::string_view slice) {
  auto read = readCommands(slice);
  if (auto* why = std::get_if<std::string>(&read)) return *why;
  const Commands& commands = std::get<Commands>(read);
  if (!commands.text) return std::string("it has no __TEXT segment");
  if (!commands.linkedit) return std::string("it has no __LINKEDIT segment");
  uint64_t linkeditOffset = littleEndian64(slice, *commands.linkedit + kSegmentFileOffsetAt);
  uint64_t linkeditEnd = linkeditOffset + littleEndian64(slice, *commands.linkedit + kSegmentFileSizeAt);
  // The signature extends __LINKEDIT at the end of the slice, so another segment's bytes behind it
  // would be cut off or overwritten.
  if (linkeditOffset < commands.segmentsEnd || linkeditEnd > slice.size())
    return std::string("its __LINKEDIT segment is not the last in the file");
  SignaturePlace place;
  if (commands.signature) {
    uint32_t dataOffset = littleEndian32(slice, *commands.signature + 8);
    uint32_t dataSize = littleEndian32(slice, *commands.signature + 12);
    // Widened before adding, since in 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
    if (dataOffset < linkeditOffset || uint64_t{dataOffset} + dataSize > slice.size())
      return std::string("its LC_CODE_SIGNATURE points outside __LINKEDIT");
    place.offset = dataOffset;
  } else {
    // The new command goes after the others, in the room left before the
    // first section's bytes; that room must be unused.
    uint64_t commandsEnd = kHeaderBytes + commands.bytes;
    // With 1000 bytes of commands they end at 1032, so the first section's bytes may not start
    // before 1048.
    if (commandsEnd + kLinkeditDataBytes > commands.firstSectionData || commandsEnd + kLinkeditDataBytes > slice.size())
      return std::string("it has no room for a code signature's load command");
    std::string_view room = slice.substr(commandsEnd, kLinkeditDataBytes);
    if (std::any_of(room.begin(), room.end(), [](char c) { return c != '\0'; }))
      return std::string("it has no room for a code signature's load command");
    if (slice.size() != linkeditEnd) return std::string("it has bytes after its __LINKEDIT segment");
    // A __LINKEDIT ending at 50001 puts the signature at 50016; sliceBeforeSignature fills the 15
    // bytes between with zeros, and they are hashed as code.
    place.offset = alignUp(linkeditEnd, kSignatureAlignment);
  }
  place.execSegmentBase = littleEndian64(slice, *commands.text + kSegmentFileOffsetAt);
  place.execSegmentLimit = littleEndian64(slice, *commands.text + kSegmentFileSizeAt);
  place.mainExecutable = littleEndian32(slice, 12) == kExecutableFileType;
  return place;
}

std::string sliceBeforeSignature(std::string_view slice, const SignaturePlace& place, uint32_t reserved) {
  // signaturePlace read these commands already.
  Commands commands = std::get<Commands>(readCommands(slice));
  // Cuts off an old signature with all that follows it; for a slice without one, place.offset may
  // lie past the end, hence the min and the zero fill.
  std::string out(slice.substr(0, std::min<uint64_t>(place.offset, slice.size())));
  out.resize(place.offset, '\0');
  size_t signatureCommand;
  if (commands.signature) {
    signatureCommand = *commands.signature;
  } else {
    signatureCommand = kHeaderBytes + commands.bytes;
    putLittle32(out, 16, commands.count + 1);
    putLittle32(out, 20, commands.bytes + static_cast<uint32_t>(kLinkeditDataBytes));
    putLittle32(out, signatureCommand, kCodeSignatureCommand);
    putLittle32(out, signatureCommand + 4, kLinkeditDataBytes);
  }
  putLittle32(out, signatureCommand + 8, static_cast<uint32_t>(place.offset));
  putLittle32(out, signatureCommand + 12, reserved);

  size_t linkedit = *commands.linkedit;
  uint64_t linkeditOffset = littleEndian64(slice, linkedit + kSegmentFileOffsetAt);
  // From __LINKEDIT's start to the end of the reserved space. With linkeditOffset 32768,
  // place.offset 50016 and 19008 reserved, this is 36256, which takes 49152 bytes of memory in
  // arm64 pages and 36864 in x86_64 pages.
  uint64_t fileSize = place.offset + reserved - linkeditOffset;
  // Memory grows in the slice's pages: 16 KiB on arm64, 4 KiB on x86_64.
  uint64_t pageBytes = littleEndian32(slice, 4) == kCpuArm64 ? 0x4000 : 0x1000;
  // The memory size only grows: a larger one already there is kept.
  uint64_t vmSize = std::max(littleEndian64(slice, linkedit + kSegmentVmSizeAt), alignUp(fileSize, pageBytes));
  putLittle64(out, linkedit + kSegmentFileSizeAt, fileSize);
  putLittle64(out, linkedit + kSegmentVmSizeAt, vmSize);
  return out;
}

uint32_t reservedSignatureBytes(size_t blobBytes) {
  // For blobBytes of 1000 the sum is 19000, rounded up to 19008.
  return static_cast<uint32_t>(alignUp(blobBytes + kCmsReserve, kSignatureAlignment));
}

std::variant<SliceList, std::string> slicesToSign(std::string_view file) {
  MachOLayout layout = machOLayout(file, file.size());
  if (layout.slices.empty()) return std::string("it is not a Mach-O file");
  if (layout.wideUniversal) return std::string("its universal header is of the 64-bit form");
  if (layout.fault) return "its universal header does not hold: " + *layout.fault;
  SliceList list;
  list.universal = layout.universal;
  list.firstOffset = layout.slices.front().offset;
  for (size_t index = 0; index < layout.slices.size(); ++index) {
    const MachOSlice& slice = layout.slices[index];
    uint32_t align =
        layout.universal ? bigEndian32(file, kUniversalHeaderBytes + index * kUniversalEntryBytes + 16) : 0;
    if (align > 20) return std::string("its universal header asks for an alignment beyond 1 MiB");
    // The bytes are a view into file, which must outlive the list. The limit of 20 above also
    // keeps the shift in joinSlices in range.
    list.slices.push_back({file.substr(slice.offset, slice.size), slice.cpuType, slice.cpuSubtype, align});
  }
  return list;
}

std::string joinSlices(const SliceList& list, const std::vector<std::string>& signedSlices) {
  if (!list.universal) return signedSlices.front();
  std::string header;
  appendBig32(header, kUniversalMagic);
  appendBig32(header, static_cast<uint32_t>(list.slices.size()));
  std::string body;
  uint64_t offset = list.firstOffset;
  std::vector<uint64_t> offsets;
  for (size_t index = 0; index < list.slices.size(); ++index) {
    // With a first offset of 16384, an alignShift of 14 and a first signed slice of 70000 bytes,
    // that slice ends at 86384 and the next starts at 98304.
    offset = alignUp(offset, uint64_t{1} << list.slices[index].alignShift);
    offsets.push_back(offset);
    offset += signedSlices[index].size();
  }
  for (size_t index = 0; index < list.slices.size(); ++index) {
    appendBig32(header, list.slices[index].cpuType);
    appendBig32(header, list.slices[index].cpuSubtype);
    appendBig32(header, static_cast<uint32_t>(offsets[index]));
    appendBig32(header, static_cast<uint32_t>(signedSlices[index].size()));
    appendBig32(header, list.slices[index].alignShift);
  }
  std::string file = header;
  for (size_t index = 0; index < list.slices.size(); ++index) {
    // Fills the gap before each slice with zeros; the offsets were summed in this same order, so
    // no earlier slice is cut.
    file.resize(offsets[index], '\0');
    file += signedSlices[index];
  }
  return file;
}

}  // namespace harrowmint::pack
