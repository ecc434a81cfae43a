#pragma once

// Edits of a thin 64-bit Mach-O file's embedded code signature, for tests
// that change signed code the way an attacker or a careless build step
// would and then repair what a forger can repair without the signer's key:
// the page hashes and special slots of every SHA-256 code directory. The
// CMS signature is kept or swapped, never made here. Independent of the
// tool's own reading of signatures.

#include <cstdint>
#include <string>
#include <string_view>

namespace harrowmint::testing {

// The bytes of the blob of the given type in the file's superblob (0: the
// primary code directory; 0x10000: the CMS wrapper, returned without its
// 8-byte header); empty when there is none.
std::string signatureBlob(const std::string& macho, uint32_t type);

// The whole superblob, as LC_CODE_SIGNATURE places it.
std::string signatureSuperblob(const std::string& macho);

// The CMS wrapper's content replaced by cms (which must fit the space the
// signature reserved); the superblob's length follows.
void replaceCms(std::string& macho, std::string_view cms);

// Every page hash of every code directory recomputed over the file's code.
void rehashCodePages(std::string& macho);

// Special slot (1 up) of every code directory set to the hash of item.
void rehashSpecialSlot(std::string& macho, uint32_t slot, std::string_view item);

}  // namespace harrowmint::testing
