#pragma once

// The ustar archive format as both ends of the payload see it: the launcher's
// reader (unpack/tar_reader) and the packing tool's writer (pack/tar_writer).
// An archive is a sequence of 512-byte blocks; each entry is one header block
// followed by its data area, the data padded with zeros to whole blocks; two
// blocks of zeros end the archive. The header's fields lie at fixed offsets;
// numbers are octal text.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace harrowmint::ustar {

inline constexpr size_t kBlockBytes = 512;
inline constexpr size_t kEndMarkerBytes = 2 * kBlockBytes;

// A field of the header block: width bytes from offset.
struct Field {
  size_t offset;
  size_t width;
  constexpr size_t end() const { return offset + width; }
};

inline constexpr Field kName{0, 100};
inline constexpr Field kMode{100, 8};
inline constexpr Field kUid{108, 8};
inline constexpr Field kGid{116, 8};
inline constexpr Field kSize{124, 12};
inline constexpr Field kMtime{136, 12};
// Summed with its own eight bytes counted as spaces; written as six octal
// digits, a NUL and a space.
inline constexpr Field kChecksum{148, 8};
inline constexpr size_t kTypeFlag = 156;  // one byte
inline constexpr Field kLinkName{157, 100};
inline constexpr Field kMagic{257, 6};
inline constexpr Field kVersion{263, 2};
inline constexpr Field kUname{265, 32};
inline constexpr Field kGname{297, 32};
inline constexpr Field kDevMajor{329, 8};
inline constexpr Field kDevMinor{337, 8};
// Counts only under kMagicText; the full name is then prefix "/" name.
inline constexpr Field kPrefix{345, 155};

// The longest full name a header can hold: prefix, "/", name.
inline constexpr size_t kFullNameBytes = kPrefix.width + 1 + kName.width;

inline constexpr std::string_view kMagicText("ustar\0", 6);
inline constexpr std::string_view kVersionText("00", 2);

// Type flags.
inline constexpr char kRegularFile = '0';
inline constexpr char kOldRegularFile = '\0';  // the same kind, as older archives mark it
inline constexpr char kHardLink = '1';
inline constexpr char kSymbolicLink = '2';
inline constexpr char kCharacterDevice = '3';
inline constexpr char kBlockDevice = '4';
inline constexpr char kDirectory = '5';
inline constexpr char kFifo = '6';
inline constexpr char kContiguousFile = '7';
inline constexpr char kPaxExtendedHeader = 'x';  // applies to the next entry
inline constexpr char kPaxGlobalHeader = 'g';    // applies to all entries after it

// The bytes a data area of size bytes takes: whole blocks. Sizes come from
// twelve octal digits at most, far from wrapping here.
constexpr uint64_t paddedToBlocks(uint64_t size) { return (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes; }

static_assert(kName.end() == kMode.offset && kMode.end() == kUid.offset && kUid.end() == kGid.offset &&
                  kGid.end() == kSize.offset && kSize.end() == kMtime.offset && kMtime.end() == kChecksum.offset &&
                  kChecksum.end() == kTypeFlag && kTypeFlag + 1 == kLinkName.offset &&
                  kLinkName.end() == kMagic.offset && kMagic.end() == kVersion.offset &&
                  kVersion.end() == kUname.offset && kUname.end() == kGname.offset &&
                  kGname.end() == kDevMajor.offset && kDevMajor.end() == kDevMinor.offset &&
                  kDevMinor.end() == kPrefix.offset && kPrefix.end() + 12 == kBlockBytes,
              "the header's fields follow each other, and 12 bytes are left unused at the end");
static_assert(kMagicText.size() == kMagic.width && kVersionText.size() == kVersion.width);

}  // namespace harrowmint::ustar

namespace harrowmint {

// The kinds of entry the launcher's dialect has: what the reader gives, the
// writer makes and the extraction guard checks. Every other type flag is
// refused or passed over by the reader.
enum class TarEntryKind { RegularFile, Directory, SymbolicLink };

}  // namespace harrowmint
