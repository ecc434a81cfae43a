/*
 * Signs a Mach-O file slice by slice and joins the results. For each slice the special slot hashes
 * and the blobs' sizes are settled first, then the load commands are rewritten for the reserved
 * space, then the code directory hashes that code, and last the CMS signs the code directory. Each
 * step covers the output of the one before, so the order cannot change. The first slice that fails
 * ends the whole call with its reason.
 */
#include "pack/signing/macho_signer.h"

#include "pack/macho/code_signature.h"
#include "pack/macho/digest.h"
#include "pack/macho/macho_slices.h"
#include "pack/signing/blob_writer.h"
#include "pack/signing/code_directory_builder.h"
#include "pack/signing/macho_signature_space.h"
#include "pack/signing/requirement_compiler.h"

namespace harrowmint::pack {

namespace {
constexpr size_t kBlobHeaderBytes = 8;
constexpr size_t kIndexEntryBytes = 8;
constexpr size_t kSuperblobHeaderBytes = 12;

std::string sha256(std::string_view bytes) { return digestOf(DigestKind::Sha256, bytes); }

// Both alternatives are strings, so the index tells them apart: 0 is the signed slice, 1 the
// reason it could not be signed. This is why each return names its index.
std::variant<std::string, std::string> signSlice(std::string_view slice, const MachOSigning& signing,
                                                 const std::string& requirements) {
  auto place = signaturePlace(slice);
  if (auto* why = std::get_if<std::string>(&place))
    return std::variant<std::string, std::string>(std::in_place_index<1>, *why);
  const SignaturePlace& where = std::get<SignaturePlace>(place);

  CodeDirectoryInput input;
  input.identifier = signing.identifier;
  input.team = signing.identity->team;
  input.flags = signing.flags;
  // specialSlots counts from zero while slots count from 1, hence the - 1 throughout.
  if (signing.infoPlist) input.specialSlots[kInfoPlistSlot - 1] = sha256(*signing.infoPlist);
  input.specialSlots[kRequirementsSlot - 1] = sha256(requirements);
  if (signing.seal) input.specialSlots[kResourceSealSlot - 1] = sha256(*signing.seal);
  std::vector<TypedBlob> blobs;
  // A placeholder, filled in once the code is final; it must stay first, as blobs[0] is used for
  // it below.
  blobs.push_back({kCodeDirectorySlot, {}});
  blobs.push_back({kRequirementsSlot, requirements});
  if (signing.entitlements) {
    // The slot hashes cover the whole blob with its magic and length, not the bare property list,
    // so the same wrapped strings are hashed and stored.
    std::string xml = blobOf(kEntitlementsMagic, signing.entitlements->xml);
    std::string der = blobOf(kDerEntitlementsMagic, signing.entitlements->der);
    input.specialSlots[kEntitlementsSlot - 1] = sha256(xml);
    input.specialSlots[kDerEntitlementsSlot - 1] = sha256(der);
    blobs.push_back({kEntitlementsSlot, xml});
    blobs.push_back({kDerEntitlementsSlot, der});
  }
  input.execSegmentBase = where.execSegmentBase;
  input.execSegmentLimit = where.execSegmentLimit;
  input.execSegmentFlags = where.mainExecutable ? kMainBinaryExecSegmentFlag : 0;

  // What the blobs other than the CMS take, so that the space is known
  // before the code it follows is final.
  size_t blobBytes = kSuperblobHeaderBytes + (blobs.size() + 1) * kIndexEntryBytes + kBlobHeaderBytes +
                     codeDirectorySize(input, where.offset);
  for (size_t index = 1; index < blobs.size(); ++index) blobBytes += blobs[index].blob.size();
  uint32_t reserved = reservedSignatureBytes(blobBytes);

  std::string code = sliceBeforeSignature(slice, where, reserved);
  input.code = code;
  blobs[0].blob = buildCodeDirectory(input);
  auto cms = signCodeDirectories({{blobs[0].blob}, signing.identity, signing.signingTime, signing.timestamper});
  if (auto* why = std::get_if<std::string>(&cms))
    return std::variant<std::string, std::string>(std::in_place_index<1>, *why);
  blobs.push_back({kCmsSlot, blobOf(kCmsWrapperMagic, std::get<CmsSignature>(cms).der)});
  std::string superblob = superblobOf(kEmbeddedSignatureMagic, blobs);
  // The reserved size is already written in the load commands and hashed with them, so a CMS that
  // outgrows it cannot be given more space here.
  if (superblob.size() > reserved)
    return std::variant<std::string, std::string>(
        std::in_place_index<1>, "its signature takes " + std::to_string(superblob.size()) + " bytes, more than the " +
                                    std::to_string(reserved) + " reserved for it");
  superblob.resize(reserved, '\0');
  return std::variant<std::string, std::string>(std::in_place_index<0>, code + superblob);
}
}  // namespace

std::variant<SignedMachO, std::string> signMachO(std::string_view file, const MachOSigning& signing) {
  auto listed = slicesToSign(file);
  if (auto* why = std::get_if<std::string>(&listed)) return *why;
  const SliceList& list = std::get<SliceList>(listed);
  // Depends only on the identifier and the team, so all slices share one blob; signing.identity
  // must not be null.
  std::string requirements = developerIdRequirementsBlob(signing.identifier, signing.identity->team);
  std::vector<std::string> signedSlices;
  for (const FileSlice& slice : list.slices) {
    auto made = signSlice(slice.bytes, signing, requirements);
    if (made.index() == 1) {
      std::string why = std::get<1>(made);
      if (!list.universal) return why;
      return "its " + architectureName(slice.cpuType, slice.cpuSubtype) + " slice: " + why;
    }
    signedSlices.push_back(std::move(std::get<0>(made)));
  }
  return SignedMachO{joinSlices(list, signedSlices)};
}

}  // namespace harrowmint::pack
