#pragma once

// The code signature of a Mach-O slice, or the detached one of a bundle
// without an executable, read from Apple's blob layout: a superblob of
// blobs (code directories, requirements, entitlements, the CMS signature),
// each code directory with the hashes of its special slots and of every
// page of the code. Big-endian throughout. Views point into the bytes read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pack/macho/digest.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

inline constexpr uint32_t kEmbeddedSignatureMagic = 0xfade0cc0;
inline constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
inline constexpr uint32_t kRequirementsMagic = 0xfade0c01;
inline constexpr uint32_t kEntitlementsMagic = 0xfade7171;
inline constexpr uint32_t kDerEntitlementsMagic = 0xfade7172;
inline constexpr uint32_t kCmsWrapperMagic = 0xfade0b01;

// The superblob's slots of the primary code directory and of the CMS
// signature.
inline constexpr uint32_t kCodeDirectorySlot = 0;
inline constexpr uint32_t kCmsSlot = 0x10000;

// Special slots: what a code directory binds besides the code's pages.
inline constexpr uint32_t kInfoPlistSlot = 1;
inline constexpr uint32_t kRequirementsSlot = 2;
inline constexpr uint32_t kResourceSealSlot = 3;
inline constexpr uint32_t kTopDirectorySlot = 4;
inline constexpr uint32_t kEntitlementsSlot = 5;
inline constexpr uint32_t kRepSpecificSlot = 6;
inline constexpr uint32_t kDerEntitlementsSlot = 7;
inline constexpr uint32_t kLaunchConstraintSelfSlot = 8;
inline constexpr uint32_t kLaunchConstraintParentSlot = 9;
inline constexpr uint32_t kLaunchConstraintResponsibleSlot = 10;
inline constexpr uint32_t kLibraryConstraintSlot = 11;

// Whether slot binds one of the components kept in SignatureBlobs'
// components: 4, 6 and 8 to 11.
bool isComponentSlot(uint32_t slot);

// Code directory flags.
inline constexpr uint32_t kAdHocFlag = 0x2;
inline constexpr uint32_t kHardenedRuntimeFlag = 0x10000;
inline constexpr uint32_t kLinkerSignedFlag = 0x20000;

// The length of the code directory hash that seals record for nested code.
inline constexpr size_t kCdhashBytes = 20;

struct CodeDirectory {
  std::string_view blob;  // all of it: the code directory hash covers it
  uint32_t version = 0;
  uint32_t flags = 0;
  uint8_t hashType = 0;
  DigestKind digest = DigestKind::Sha256;
  size_t hashSize = 0;
  uint32_t pageShift = 0;  // log2 of the page size; 0: the code is one page
  uint64_t codeLimit = 0;  // the bytes of code the pages cover
  uint32_t specialSlots = 0;
  uint32_t codeSlots = 0;
  size_t hashOffset = 0;  // of code slot 0 in the blob
  std::string identifier;
  std::string team;  // empty when none is recorded

  // The hash recorded for special slot (1 up); empty when the directory has
  // no such slot.
  std::string_view specialSlotHash(uint32_t slot) const;
  std::string_view codeSlotHash(uint32_t page) const;
  // The code directory hash (its digest of the blob, cut to 20 bytes).
  std::string cdhash() const;
  // "SHA-1", "SHA-256", "SHA-384".
  std::string_view hashName() const;
};

// The code directory in blob, or why it is none: a magic, length, version,
// hash type or offsets that do not hold.
std::variant<CodeDirectory, std::string> readCodeDirectory(std::string_view blob);

struct SignatureBlobs {
  std::vector<CodeDirectory> directories;  // the primary first, then the alternates
  std::optional<std::string_view> requirements;
  std::optional<std::string_view> entitlements;
  std::optional<std::string_view> derEntitlements;
  std::optional<std::string_view> cms;              // the CMS signature's bytes; empty for ad hoc
  std::map<uint32_t, std::string_view> components;  // by slot, for the slots isComponentSlot names
};

// The blobs of an embedded signature's superblob, or why it is none (a
// zeroed or cut blob, a damaged index, a code directory that does not
// read).
std::variant<SignatureBlobs, std::string> readEmbeddedSignature(std::string_view superblob);

enum class Signer { AdHoc, LinkerSigned, Certificate };
// Who signed, as macOS decides it: the primary code directory's ad hoc flag
// alone makes a signature ad hoc (the linker's, when its flag is set too),
// whatever the CMS blob holds; without that flag the signature is a
// certificate's, which its CMS signature must prove.
Signer signerOf(const SignatureBlobs& blobs);

// The pages of code (the bytes the directory covers, from the slice's
// start) whose hashes differ from the directory's: "page 12 differs", with
// the count of any more; or that the code is shorter than the directory
// says. Empty when every page holds.
std::vector<std::string> codePageProblems(const CodeDirectory& directory, std::string_view code);

// Whether directory's special slot holds the hash of bytes (nullopt: the
// item does not exist, so the slot must be absent or zero): a warning when
// it does not, named FileNotFound for an item bound but missing,
// ChecksumFailure for one that differs, and InvalidArgument for one not
// bound; nullopt when it holds. what names the item for the message:
// "Info.plist differs from its slot".
std::optional<Problem> specialSlotProblem(const CodeDirectory& directory, uint32_t slot,
                                          std::optional<std::string_view> bytes, std::string_view what);

// The special slots every signature binds to its own blobs: requirements
// and entitlements, both forms, and every other component whose slot is
// present (4, 6, 8 to 11), in each code directory; and two code directories
// of one hash type, which macOS refuses.
std::vector<std::string> blobSlotProblems(const SignatureBlobs& blobs);

// The signature of a thin Mach-O slice, 64-bit, through its
// LC_CODE_SIGNATURE: present is false without that command; else blobs and
// every problem found in them and in the slice's pages (the directories'
// code limit must reach the signature's start).
struct SliceSignature {
  bool present = false;
  SignatureBlobs blobs;
  std::vector<std::string> problems;
};
SliceSignature readSliceSignature(std::string_view slice);

}  // namespace harrowmint::pack
