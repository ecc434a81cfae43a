/*
 * Parses the code signature of a Mach-O slice and recomputes the hashes it records.
 * readSliceSignature finds the signature through the load commands and hands its bytes to
 * readEmbeddedSignature, which sorts the blobs by slot and passes each code directory to
 * readCodeDirectory. The directories that come back are compared with the slice's pages by
 * codePageProblems and with the signature's own blobs by blobSlotProblems. Parsing stops at the
 * first problem and returns it as text, while the comparisons gather theirs in lists. Blobs are
 * kept as views, so the slice's bytes must outlive them.
 */
#include "pack/macho/code_signature.h"

#include <algorithm>
#include <tuple>

#include "pack/macho/macho_slices.h"

namespace harrowmint::pack {

namespace {
// The code directory's fields, by the first version that has them.
constexpr size_t kDirectoryEarliestBytes = 44;
constexpr uint32_t kEarliestVersion = 0x20001;
// The later fields sit at fixed offsets: the scatter vectors at byte 44, the team at 48, the
// 64-bit code limit at 56. Reading one depends on the version as well as on the blob's length,
// since in an older directory those bytes may already belong to the identifier or the hashes.
constexpr uint32_t kScatterVersion = 0x20100;
constexpr uint32_t kTeamVersion = 0x20200;
constexpr uint32_t kCodeLimit64Version = 0x20300;
// The newest version macOS reads (its compatibility limit).
constexpr uint32_t kCompatibilityLimit = 0x2F000;
constexpr uint32_t kAlternateDirectorySlots = 0x1000;
// Exclusive: slots 0x1000 to 0x1004 are the alternates.
constexpr uint32_t kAlternateDirectoryLimit = 0x1005;
// Bounds the walk over the blob index, whatever count a damaged superblob claims.
constexpr uint32_t kMaxBlobs = 64;
constexpr unsigned kSmallPageShift = 12;  // 4 KiB
constexpr unsigned kLargePageShift = 14;  // 16 KiB

// A NUL-terminated string at offset of blob, or nullopt when it runs past.
std::optional<std::string> terminatedString(std::string_view blob, uint32_t offset) {
  // An offset equal to the size is refused too: even an empty string needs its NUL inside the
  // blob.
  if (offset >= blob.size()) return std::nullopt;
  size_t end = blob.find('\0', offset);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(blob.substr(offset, end - offset));
}

bool allZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

std::string plural(uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The fields every version has, from directory.blob; returns the
// identifier's offset.
uint32_t readEarliestFields(CodeDirectory& directory) {
  // Nothing is bounds-checked here, so the caller must have made sure of kDirectoryEarliestBytes.
  // The code limit is the 32-bit one for now; readCodeDirectory may replace it.
  std::string_view blob = directory.blob;
  directory.version = bigEndian32(blob, 8);
  directory.flags = bigEndian32(blob, 12);
  directory.hashOffset = bigEndian32(blob, 16);
  uint32_t identOffset = bigEndian32(blob, 20);
  directory.specialSlots = bigEndian32(blob, 24);
  directory.codeSlots = bigEndian32(blob, 28);
  directory.codeLimit = bigEndian32(blob, 32);
  // Plain char may be signed, and a byte of 0x80 or more would then become a huge size without the
  // cast.
  directory.hashSize = static_cast<unsigned char>(blob[36]);
  directory.hashType = static_cast<unsigned char>(blob[37]);
  directory.pageShift = static_cast<unsigned char>(blob[39]);
  return identOffset;
}

// Why the hash type is none macOS knows, or its size not the type's; sets
// the digest of a known one.
std::optional<std::string> hashTypeProblem(CodeDirectory& directory) {
  // The hash types of code directories: SHA-1, SHA-256, SHA-256 cut to 20
  // bytes, SHA-384.
  struct HashType {
    uint8_t type;
    DigestKind digest;
    size_t size;
  };
  // Types 2 and 3 share an algorithm and differ in how many bytes are kept, which is why
  // comparisons cut the digest to hashSize.
  static constexpr HashType kHashTypes[] = {
      {1, DigestKind::Sha1, 20}, {2, DigestKind::Sha256, 32}, {3, DigestKind::Sha256, 20}, {4, DigestKind::Sha384, 48}};
  const HashType* known = nullptr;
  for (const HashType& type : kHashTypes) {
    if (type.type == directory.hashType) known = &type;
  }
  if (known == nullptr)
    return "its code directory uses hash type " + std::to_string(directory.hashType) + ", which is not known";
  directory.digest = known->digest;
  if (directory.hashSize != known->size) return std::string("its code directory's hash size does not fit its type");
  return std::nullopt;
}

// Why the hashes do not lie where this check reads them.
std::optional<std::string> hashLayoutProblem(const CodeDirectory& directory) {
  std::string_view blob = directory.blob;
  // Taken in 64 bits, because a 32-bit slot count times the hash size could wrap in 32 bits and
  // slip through the bounds test.
  uint64_t specialBytes = static_cast<uint64_t>(directory.specialSlots) * directory.hashSize;
  uint64_t codeBytes = static_cast<uint64_t>(directory.codeSlots) * directory.hashSize;
  // Special slot hashes lie before hashOffset and page hashes from it onward, so both sides need
  // room. With 7 special slots of 32 bytes, hashOffset must be at least 44 + 224 = 268.
  // specialSlotHash and codeSlotHash rely on this and check only the slot number.
  if (directory.hashOffset < kDirectoryEarliestBytes + specialBytes || directory.hashOffset + codeBytes > blob.size())
    return std::string("its code directory's hashes lie outside it");
  if (directory.version >= kScatterVersion && blob.size() >= 48 && bigEndian32(blob, 44) != 0)
    return std::string("its code directory uses scatter vectors, which this check does not read");
  return std::nullopt;
}

// Reads the identifier and, from the version that has one, the team
// identifier; why when either runs past the blob.
std::optional<std::string> identifiersProblem(CodeDirectory& directory, uint32_t identOffset) {
  std::string_view blob = directory.blob;
  auto identifier = terminatedString(blob, identOffset);
  if (!identifier) return std::string("its code directory's identifier runs past it");
  directory.identifier = *identifier;
  if (directory.version >= kTeamVersion && blob.size() >= 52) {
    uint32_t teamOffset = bigEndian32(blob, 48);
    // Offset 0 means that no team is recorded, and team stays empty.
    if (teamOffset != 0) {
      auto team = terminatedString(blob, teamOffset);
      if (!team) return std::string("its code directory's team identifier runs past it");
      directory.team = *team;
    }
  }
  return std::nullopt;
}

// The pages of codeLimit bytes at the directory's page size.
uint64_t pagesCovered(const CodeDirectory& directory) {
  if (directory.pageShift == 0) return directory.codeLimit > 0 ? 1 : 0;
  // Shifting a 64-bit value by 64 or more is undefined in C++, and pageShift comes from a byte
  // that can hold up to 255.
  if (directory.pageShift >= 64) return 1;
  // Rounds up, so that a partial last page counts: 10000 bytes at shift 12 give (10000 + 4095) >>
  // 12 = 3 pages.
  return (directory.codeLimit + (uint64_t{1} << directory.pageShift) - 1) >> directory.pageShift;
}
}  // namespace

std::string_view CodeDirectory::specialSlotHash(uint32_t slot) const {
  if (slot == 0 || slot > specialSlots) return {};
  // Special slots count backwards, slot 1 ending where the hash of page 0 begins. With hashOffset
  // 300 and 32-byte hashes, slot 2 starts at 300 - 64 = 236.
  return blob.substr(hashOffset - static_cast<size_t>(slot) * hashSize, hashSize);
}

std::string_view CodeDirectory::codeSlotHash(uint32_t page) const {
  if (page >= codeSlots) return {};
  return blob.substr(hashOffset + static_cast<size_t>(page) * hashSize, hashSize);
}

std::string CodeDirectory::cdhash() const { return digestOf(digest, blob).substr(0, kCdhashBytes); }

std::string_view CodeDirectory::hashName() const {
  switch (digest) {
    case DigestKind::Sha1:
      return "SHA-1";
    case DigestKind::Sha256:
      return "SHA-256";
    case DigestKind::Sha384:
      return "SHA-384";
  }
  return "";
}

std::variant<CodeDirectory, std::string> readCodeDirectory(std::string_view blob) {
  if (blob.size() < kDirectoryEarliestBytes || bigEndian32(blob, 0) != kCodeDirectoryMagic)
    return std::string("its code directory is not one (wrong magic or too short)");
  uint32_t length = bigEndian32(blob, 4);
  if (length < kDirectoryEarliestBytes || length > blob.size())
    return std::string("its code directory's length runs past its blob");
  CodeDirectory directory;
  // Cut to the length the directory states, as cdhash digests the whole view and trailing bytes
  // would change the result. Later offsets are checked against this shorter view.
  directory.blob = blob.substr(0, length);
  uint32_t identOffset = readEarliestFields(directory);
  if (directory.version < kEarliestVersion || directory.version > kCompatibilityLimit)
    return "its code directory has version " + std::to_string(directory.version) + ", which macOS does not read";
  // The order matters: the hash size is confirmed before the layout is worked out from it, and the
  // final code limit is in place before the pages are counted.
  if (auto problem = hashTypeProblem(directory)) return *problem;
  if (auto problem = hashLayoutProblem(directory)) return *problem;
  if (directory.version >= kCodeLimit64Version && directory.blob.size() >= 64) {
    uint64_t codeLimit64 = bigEndian64(directory.blob, 56);
    // The 64-bit limit takes over when it is set, since the 32-bit field cannot express 4 GiB or
    // more; zero leaves the 32-bit value in force.
    if (codeLimit64 != 0) directory.codeLimit = codeLimit64;
  }
  if (auto problem = identifiersProblem(directory, identOffset)) return *problem;
  uint64_t pages = pagesCovered(directory);
  // An exact match means that no page goes without a hash and no hash without a page. 10000 bytes
  // in 4 KiB pages need 3 hashes; 2 or 4 are refused.
  if (pages != directory.codeSlots) {
    return "its code directory has " + plural(directory.codeSlots, "page hash", "page hashes") + " for " +
           plural(pages, "page", "pages") + " of code";
  }
  return directory;
}

std::variant<SignatureBlobs, std::string> readEmbeddedSignature(std::string_view superblob) {
  if (superblob.size() < 12 || bigEndian32(superblob, 0) != kEmbeddedSignatureMagic) {
    if (allZero(superblob)) return std::string("the code signature is all zero bytes");
    return std::string("the code signature is no signature blob (wrong magic)");
  }
  uint32_t length = bigEndian32(superblob, 4);
  uint32_t count = bigEndian32(superblob, 8);
  // The index takes 8 bytes per blob after a 12-byte header, so 3 blobs need a length of at least
  // 12 + 24 = 36.
  if (length < 12 || length > superblob.size() || count > kMaxBlobs || 12 + uint64_t{count} * 8 > length)
    return std::string("the code signature's blob index runs past its end");
  superblob = superblob.substr(0, length);
  SignatureBlobs blobs;
  std::optional<CodeDirectory> primary;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = bigEndian32(superblob, 12 + i * 8);
    uint32_t offset = bigEndian32(superblob, 16 + i * 8);
    // The offset is compared first because the subtraction is unsigned and would wrap for an
    // offset past the end. Eight bytes must remain for the blob's magic and length, which are read
    // next.
    if (offset > length || length - offset < 8) return std::string("the code signature's blob index runs past its end");
    uint32_t blobLength = bigEndian32(superblob, offset + 4);
    if (blobLength < 8 || blobLength > length - offset)
      return std::string("a blob of the code signature runs past its end");
    std::string_view blob = superblob.substr(offset, blobLength);
    uint32_t magic = bigEndian32(blob, 0);
    if (type == 0 || (type >= kAlternateDirectorySlots && type < kAlternateDirectoryLimit)) {
      auto directory = readCodeDirectory(blob);
      // A directory that does not read, even an alternate, fails the whole signature instead of
      // being left out.
      if (auto* why = std::get_if<std::string>(&directory)) return *why;
      if (type == 0) {
        primary = std::get<CodeDirectory>(directory);
      } else {
        blobs.directories.push_back(std::get<CodeDirectory>(directory));
      }
    } else if (type == kRequirementsSlot && magic == kRequirementsMagic) {
      // Slot and magic must agree here. A requirements or entitlements blob with another magic is
      // dropped, and blobSlotProblems then reports it missing if a directory binds its slot.
      blobs.requirements = blob;
    } else if (type == kEntitlementsSlot && magic == kEntitlementsMagic) {
      blobs.entitlements = blob;
    } else if (type == kDerEntitlementsSlot && magic == kDerEntitlementsMagic) {
      blobs.derEntitlements = blob;
    } else if (type == kCmsSlot && magic == kCmsWrapperMagic) {
      // Leaves out the wrapper's own magic and length. blobLength is at least 8 by now, so substr
      // cannot throw; a wrapper of exactly 8 bytes gives an empty view.
      blobs.cms = blob.substr(8);
    } else if (isComponentSlot(type)) {
      blobs.components[type] = blob;
    }
  }
  if (!primary) return std::string("the code signature has no code directory");
  // The index may list alternates ahead of the primary, so the primary is held aside and put in
  // front at the end; signerOf reads the flags of the front directory.
  blobs.directories.insert(blobs.directories.begin(), *primary);
  return blobs;
}

Signer signerOf(const SignatureBlobs& blobs) {
  // With no directory there are no flags to read, and the answer is ad hoc. The linker's flag
  // counts only beside the ad hoc one: 0x20002 gives LinkerSigned, 0x20000 alone Certificate.
  uint32_t flags = blobs.directories.empty() ? kAdHocFlag : blobs.directories.front().flags;
  if ((flags & kAdHocFlag) == 0) return Signer::Certificate;
  return (flags & kLinkerSignedFlag) != 0 ? Signer::LinkerSigned : Signer::AdHoc;
}

std::vector<std::string> codePageProblems(const CodeDirectory& directory, std::string_view code) {
  // Has to come before the loop, where substr would throw for a page that starts past the end of
  // code.
  if (code.size() < directory.codeLimit) {
    return {"its code is " + std::to_string(code.size()) + " bytes, shorter than the " +
            std::to_string(directory.codeLimit) + " its code directory covers"};
  }
  // Follows pagesCovered: where that counts a single page, the page is the whole code.
  uint64_t pageBytes =
      directory.pageShift == 0 || directory.pageShift >= 64 ? directory.codeLimit : uint64_t{1} << directory.pageShift;
  std::optional<uint32_t> first;
  uint32_t differing = 0;
  for (uint32_t page = 0; page < directory.codeSlots; ++page) {
    uint64_t start = page * pageBytes;
    // The last page may be short and is hashed without padding: of 10000 bytes in 4 KiB pages,
    // page 2 starts at 8192 and has 1808.
    std::string_view bytes = code.substr(start, std::min(pageBytes, directory.codeLimit - start));
    if (digestOf(directory.digest, bytes).substr(0, directory.hashSize) == directory.codeSlotHash(page)) continue;
    if (!first) first = page;
    ++differing;
  }
  if (!first) return {};
  std::string problem = "page " + std::to_string(*first) + " differs (" + std::string(directory.hashName()) + ")";
  // Only the first differing page is named. If pages 3, 5 and 9 differ, the text is "page 3
  // differs (SHA-256), and 2 more pages".
  if (differing > 1) problem += ", and " + plural(differing - 1, "more page", "more pages");
  return {problem};
}

std::optional<Problem> specialSlotProblem(const CodeDirectory& directory, uint32_t slot,
                                          std::optional<std::string_view> bytes, std::string_view what) {
  std::string_view recorded = directory.specialSlotHash(slot);
  // A slot beyond the directory's count and one filled with zeros both count as binding nothing.
  bool bound = !recorded.empty() && !allZero(recorded);
  std::string hash = std::string("(").append(directory.hashName()).append(")");
  auto problem = [what](ErrorName name, std::string_view why) {
    return Problem{Severity::Warning, name, std::string(what) + std::string(why)};
  };
  if (!bytes) {
    if (!bound) return std::nullopt;
    return problem(ErrorName::FileNotFound, " is missing, though the signature binds it " + hash);
  }
  if (!bound) return problem(ErrorName::InvalidArgument, " is not bound by the signature");
  if (digestOf(directory.digest, *bytes).substr(0, directory.hashSize) != recorded)
    return problem(ErrorName::ChecksumFailure, " differs from its slot " + hash);
  return std::nullopt;
}

bool isComponentSlot(uint32_t slot) {
  return slot == kTopDirectorySlot || slot == kRepSpecificSlot ||
         (slot >= kLaunchConstraintSelfSlot && slot <= kLibraryConstraintSlot);
}

std::vector<std::string> blobSlotProblems(const SignatureBlobs& blobs) {
  std::vector<std::string> problems;
  // macOS loads one code directory of each hash type.
  for (size_t i = 0; i < blobs.directories.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // Compares the hash type, not the digest: types 2 and 3 both print as SHA-256, yet one of
      // each is no duplicate. The break reports a directory once, even when several earlier ones
      // share its type.
      if (blobs.directories[i].hashType == blobs.directories[j].hashType) {
        problems.push_back("two of its code directories use " + std::string(blobs.directories[i].hashName()));
        break;
      }
    }
  }
  for (const CodeDirectory& directory : blobs.directories) {
    // The other components a slot binds (the top directory, the
    // representation's own data, the launch and library constraints): a
    // slot that is present must hold; one absent binds nothing.
    for (auto [slot, what] :
         {std::pair<uint32_t, const char*>{kTopDirectorySlot, "the top directory blob (slot 4)"},
          {kRepSpecificSlot, "the representation's own blob (slot 6)"},
          {kLaunchConstraintSelfSlot, "the blob of its launch constraints (slot 8)"},
          {kLaunchConstraintParentSlot, "the blob of its parent's launch constraints (slot 9)"},
          {kLaunchConstraintResponsibleSlot, "the blob of its responsible process's launch constraints (slot 10)"},
          {kLibraryConstraintSlot, "the blob of its library constraints (slot 11)"}}) {
      std::string_view recorded = directory.specialSlotHash(slot);
      // Skipped before specialSlotProblem sees it, which would report a component that exists
      // without a bound slot. The requirements and entitlements below get no such exemption:
      // present but unbound, they are a problem.
      if (recorded.empty() || allZero(recorded)) continue;
      auto found = blobs.components.find(slot);
      std::optional<std::string_view> blob;
      if (found != blobs.components.end()) blob = found->second;
      if (auto problem = specialSlotProblem(directory, slot, blob, what)) problems.push_back(problem->message());
    }
    for (auto [slot, blob, what] : {std::tuple{kRequirementsSlot, blobs.requirements, "the requirements"},
                                    std::tuple{kEntitlementsSlot, blobs.entitlements, "the entitlements"},
                                    std::tuple{kDerEntitlementsSlot, blobs.derEntitlements, "the DER entitlements"}}) {
      if (auto problem = specialSlotProblem(directory, slot, blob, what)) problems.push_back(problem->message());
    }
  }
  return problems;
}

namespace {
constexpr uint32_t kSegment64Command = 0x19;  // LC_SEGMENT_64

// Where the slice's __LINKEDIT segment ends in the file, if it has one.
std::optional<uint64_t> linkeditEnd(std::string_view slice, uint64_t at, uint32_t commandSize) {
  // Bytes up to 55 of the command are read below, hence the 56. The name is compared with its
  // closing NUL, so that a longer name beginning with __LINKEDIT does not match.
  if (commandSize < 56 || slice.substr(at + 8, 16).substr(0, 11) != std::string_view("__LINKEDIT\0", 11))
    return std::nullopt;
  uint64_t fileOffset = 0, fileSize = 0;
  // The fields are little-endian, so the loop starts at the highest byte and shifts the lower ones
  // in.
  for (int i = 7; i >= 0; --i) {
    fileOffset = fileOffset << 8 | static_cast<unsigned char>(slice[at + 40 + i]);
    fileSize = fileSize << 8 | static_cast<unsigned char>(slice[at + 48 + i]);
  }
  return fileOffset + fileSize;
}
}  // namespace

SliceSignature readSliceSignature(std::string_view slice) {
  SliceSignature signature;
  constexpr size_t kHeaderBytes = 32;
  if (slice.size() < kHeaderBytes || littleEndian32(slice, 0) != kThin64Magic) return signature;
  uint32_t commands = littleEndian32(slice, 16);
  uint64_t end = kHeaderBytes + uint64_t{littleEndian32(slice, 20)};
  // Load commands that run past the slice leave present false, with no problem recorded, just like
  // a header that is not thin 64-bit.
  if (end > slice.size()) return signature;
  std::optional<uint64_t> signatureCommand;
  std::optional<uint64_t> linkedit;
  uint64_t at = kHeaderBytes;
  for (uint32_t i = 0; i < commands && at + 8 <= end; ++i) {
    uint32_t command = littleEndian32(slice, at);
    uint32_t commandSize = littleEndian32(slice, at + 4);
    // A size below 8 could not hold the two fields just read, and a size of 0 would keep the walk
    // on the same command. What was found before the damaged command is still used.
    if (commandSize < 8 || at + commandSize > end) break;
    // The first such command wins. It needs 16 bytes because its offset and size are read at 8 and
    // 12 after the walk.
    if (command == kCodeSignatureCommand && commandSize >= 16 && !signatureCommand) signatureCommand = at;
    if (command == kSegment64Command && !linkedit) linkedit = linkeditEnd(slice, at, commandSize);
    at += commandSize;
  }
  if (!signatureCommand) return signature;
  signature.present = true;
  uint64_t offset = littleEndian32(slice, *signatureCommand + 8);
  uint64_t size = littleEndian32(slice, *signatureCommand + 12);
  if (offset > slice.size() || size > slice.size() - offset) {
    signature.problems.push_back("the code signature lies past the end of the file");
    return signature;
  }
  // macOS takes a slice with bytes past its last segment as suspicious, and
  // strict validation refuses it: nothing would cover them. Without a
  // __LINKEDIT segment the signature itself must end the slice.
  const uint64_t covered = linkedit.value_or(offset + size);
  // In a slice of 50000 bytes whose last segment ends at 49984, 16 bytes lie after it. Reading
  // goes on after this problem, so the hashes are still compared.
  if (covered != slice.size()) {
    signature.problems.push_back((covered < slice.size() ? std::to_string(slice.size() - covered) + " bytes lie after "
                                                         : std::string("the slice ends before the end of ")) +
                                 (linkedit ? "its __LINKEDIT segment" : "its code signature") +
                                 ", where no hash covers them");
  }
  auto blobs = readEmbeddedSignature(slice.substr(offset, size));
  if (auto* why = std::get_if<std::string>(&blobs)) {
    signature.problems.push_back(*why);
    return signature;
  }
  signature.blobs = std::get<SignatureBlobs>(blobs);
  // The kernel loads a code directory only with pages from 4 KiB up to
  // its own page size: 4 KiB on an Intel Mac, 16 KiB on Apple silicon.
  const bool intel = littleEndian32(slice, 4) == kCpuX86_64;
  const unsigned largestPageShift = intel ? kSmallPageShift : kLargePageShift;
  for (const CodeDirectory& directory : signature.blobs.directories) {
    // Passing this test also keeps the shift in codePageProblems in range. A directory that fails
    // it is reported without its pages being hashed.
    if (directory.pageShift < kSmallPageShift || directory.pageShift > largestPageShift) {
      signature.problems.push_back(
          "its code directory has pages of 2^" + std::to_string(directory.pageShift) + " bytes, which " +
          (intel ? "an Intel Mac does not load (4 KiB)" : "macOS does not load (4 or 16 KiB)"));
      continue;
    }
    // Has to be equal: a lower limit would leave bytes before the signature without a hash, and a
    // higher one would make the hashes cover the signature that holds them.
    if (directory.codeLimit != offset) {
      signature.problems.push_back("its code directory covers " + std::to_string(directory.codeLimit) +
                                   " bytes, but its code runs to the signature at " + std::to_string(offset));
      continue;
    }
    for (std::string& problem : codePageProblems(directory, slice)) signature.problems.push_back(problem);
  }
  // Runs whatever the page checks found, so one call reports damaged pages and damaged blobs
  // together.
  for (std::string& problem : blobSlotProblems(signature.blobs)) signature.problems.push_back(problem);
  return signature;
}

}  // namespace harrowmint::pack
