/*
 * Checks the code signature of a Mach-O file slice by slice, or of a bundle without an executable
 * from separate signature files. Both paths gather SignatureBlobs, compare the directories' slots
 * with the bundle's Info.plist and seal, and let noteSigning fill one shared Signing. Failures are
 * appended to the caller's problems and do not stop the check, except for a detached code
 * directory that does not read. The first signed slice decides the signer, while hashes and
 * problems are gathered from later slices too.
 */
#include "pack/seal/signed_code.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "pack/macho/macho_slices.h"
#include "pack/seal/seal_files.h"

namespace harrowmint::pack {

namespace {
// The code directory hashes of blobs, and, from the first signed blobs, the
// signer they name. A certificate's CMS signature is verified for every
// slice, its failures named as problems of shown (after prefix).
void noteSigning(const SignatureBlobs& blobs, const TrustAnchors& anchors, const std::string& shown,
                 const std::string& prefix, Signing& signing, std::vector<SealProblem>& problems) {
  // Hashes are gathered before the early returns, so a later slice still adds its own once the
  // signer is settled; the set merges equal ones.
  for (const CodeDirectory& directory : blobs.directories) signing.cdhashes.insert(directory.cdhash());
  if (blobs.directories.empty()) return;
  Signer signer = signerOf(blobs);
  std::optional<CmsVerdict> verdict;
  if (signer == Signer::Certificate) {
    std::vector<std::string_view> directories;
    for (const CodeDirectory& directory : blobs.directories) directories.push_back(directory.blob);
    verdict = verifyCmsSignature(directories, blobs.cms.value_or(std::string_view()), anchors);
    for (const std::string& failure : verdict->failures) problems.push_back({shown, prefix + failure});
  }
  // The certificate check comes before this return so that a failing CMS signature in a second
  // slice is still reported. From here on the first signed slice wins: with two slices signed by
  // different teams, signing.team keeps the first.
  if (signing.isSigned) return;
  signing.isSigned = true;
  signing.signer = signer;
  signing.identifier = blobs.directories.front().identifier;
  // Must precede the team: that line reads signing.cms, and were it still empty, the team would
  // come from the code directory even for a certificate.
  signing.cms = std::move(verdict);
  signing.team = signing.cms ? signing.cms->team : blobs.directories.front().team;
  signing.hardenedRuntime = (blobs.directories.front().flags & kHardenedRuntimeFlag) != 0;
}

// The main code's slots for the bundle's Info.plist and seal against what
// is there.
void checkBundleSlots(const SignatureBlobs& blobs, const BundleItems& items, const std::string& shown,
                      std::vector<SealProblem>& problems) {
  for (const CodeDirectory& directory : blobs.directories) {
    // A linker signs the program alone; it binds nothing of a bundle.
    if ((directory.flags & kLinkerSignedFlag) != 0) continue;
    // macOS skips an Info.plist slot the directory leaves empty.
    std::string_view infoSlot = directory.specialSlotHash(kInfoPlistSlot);
    // An empty view and a hash of zeros both give npos, so either counts as unbound and Info.plist
    // is not compared. The seal's slot below is compared whatever it holds.
    bool infoBound = infoSlot.find_first_not_of('\0') != std::string_view::npos;
    if (auto problem =
            infoBound ? specialSlotProblem(directory, kInfoPlistSlot, items.infoPlist, "Info.plist") : std::nullopt)
      problems.push_back({shown, problem->message()});
    if (auto problem = specialSlotProblem(directory, kResourceSealSlot, items.seal, "the seal (CodeResources)"))
      problems.push_back({shown, problem->message()});
  }
}

// A universal file's bytes outside its slices: macOS takes a file whose gaps
// (after the header, between slices) hold anything but zeros, or that goes
// on past its last slice, as suspicious, and strict validation refuses it.
std::vector<std::string> bytesOutsideSlices(std::string_view bytes, const MachOLayout& layout) {
  std::vector<MachOSlice> slices = layout.slices;
  std::sort(slices.begin(), slices.end(), [](const MachOSlice& a, const MachOSlice& b) { return a.offset < b.offset; });
  // The first 8 bytes hold the magic and, at offset 4, the slice count; each entry takes 20 bytes,
  // or 32 in the wide form. Two slices make 8 + 2 * 20 = 48, or 72 when wide.
  const uint64_t header = 8 + uint64_t{bigEndian32(bytes, 4)} * (layout.wideUniversal ? 32 : 20);
  std::vector<std::string> problems;
  uint64_t at = header;
  for (const MachOSlice& slice : slices) {
    if (slice.offset > at && bytes.substr(at, slice.offset - at).find_first_not_of('\0') != std::string_view::npos) {
      problems.push_back("bytes that are not zero lie outside its slices, from " + std::to_string(at) +
                         ", where no hash covers them");
    }
    // The maximum keeps at from moving back where a slice ends inside an earlier one. With a
    // 48-byte header and one slice of 1000 bytes at 4096, bytes 48 to 4095 must be zero and at
    // becomes 5096; a file of 5100 bytes is then reported for the 4 left over.
    at = std::max(at, slice.offset + slice.size);
  }
  if (at < bytes.size())
    problems.push_back(std::to_string(bytes.size() - at) +
                       " bytes lie after its last slice, where no hash covers them");
  return problems;
}

// The files of a detached signature that hold the components of slots 4, 6
// and 8 to 11, by the names the signing side gives them.
constexpr std::pair<uint32_t, std::string_view> kComponentFiles[] = {
    {kTopDirectorySlot, "CodeTopDirectory"},
    {kRepSpecificSlot, "CodeRepSpecific"},
    {kLaunchConstraintSelfSlot, "CodeLaunchConstraintSelf"},
    {kLaunchConstraintParentSlot, "CodeLaunchConstraintParent"},
    {kLaunchConstraintResponsibleSlot, "CodeLaunchConstraintResponsible"},
    {kLibraryConstraintSlot, "CodeLibraryConstraint"},
};
}  // namespace

// Names match exactly, except that anything may follow "CodeRequirements-"; checkDetached also
// looks at such a file's magic before taking it for an alternate directory.
bool isDetachedSignatureFile(std::string_view name) {
  for (std::string_view file :
       {"CodeDirectory", "CodeRequirements", "CodeEntitlements", "CodeEntitlementDER", "CodeSignature"}) {
    if (name == file) return true;
  }
  for (auto [slot, file] : kComponentFiles) {
    if (name == file) return true;
  }
  return name.starts_with("CodeRequirements-");
}

bool isMachO(std::string_view bytes) { return isMachO(bytes, bytes.size()); }

bool isMachO(std::string_view head, uint64_t fileSize) { return !machOLayout(head, fileSize).slices.empty(); }

Signing checkCodeFile(std::string_view bytes, const std::string& shown, const BundleItems& items,
                      const TrustAnchors& anchors, std::vector<SealProblem>& problems) {
  Signing signing;
  MachOLayout layout = machOLayout(bytes, bytes.size());
  if (layout.fault) problems.push_back({shown, "the universal header: " + *layout.fault});
  size_t unsigned_ = 0;
  for (const MachOSlice& slice : layout.slices) {
    std::string_view code = bytes.substr(slice.offset, slice.size);
    std::string prefix =
        layout.universal ? "the " + architectureName(slice.cpuType, slice.cpuSubtype) + " slice: " : std::string();
    SliceSignature signature = readSliceSignature(code);
    if (!signature.present) {
      ++unsigned_;
      continue;
    }
    for (const std::string& problem : signature.problems) problems.push_back({shown, prefix + problem});
    if (signature.blobs.directories.empty()) {
      // Only the first such slice gives the reason, and only for now: a signed slice before or
      // after it clears broken once the loop ends.
      if (signing.broken.empty() && !signature.problems.empty()) signing.broken = prefix + signature.problems.front();
      continue;
    }
    noteSigning(signature.blobs, anchors, shown, prefix, signing, problems);
    std::vector<SealProblem> slots;
    checkBundleSlots(signature.blobs, items, shown, slots);
    for (SealProblem& problem : slots) problems.push_back({shown, prefix + problem.why});
  }
  if (signing.isSigned) signing.broken.clear();
  // A file with no signature in any slice is plainly unsigned and gets no problem here; a mixed
  // one does. With one slice unsigned and one broken, isSigned is false but 1 < 2 still reports
  // it.
  if (unsigned_ > 0 && (signing.isSigned || unsigned_ < layout.slices.size()))
    problems.push_back({shown, std::to_string(unsigned_) + " of its slices carry no code signature"});
  if (layout.universal && !layout.fault && signing.isSigned) {
    for (std::string& problem : bytesOutsideSlices(bytes, layout)) problems.push_back({shown, problem});
  }
  return signing;
}

Signing checkDetached(const std::string& signatureFolder, const std::string& shownFolder, const BundleItems& items,
                      const TrustAnchors& anchors, std::vector<SealProblem>& problems) {
  Signing signing;
  std::string codeDirectoryPath = signatureFolder + "/CodeDirectory";
  auto primary = plainFileBytes(codeDirectoryPath);
  if (!primary) return signing;
  // The primary directory must stay first, because noteSigning takes the identifier and the
  // runtime flag from front().
  std::vector<std::string> kept{*primary};
  auto names = sortedNamesIn(signatureFolder);
  if (names) {
    for (const std::string& name : *names) {
      if (!name.starts_with("CodeRequirements-")) continue;
      auto bytes = plainFileBytes(pathBelow(signatureFolder, name));
      // The size test keeps the four-byte read in bounds; a file without the code directory magic
      // is passed over without a problem.
      if (bytes && bytes->size() >= 4 && bigEndian32(*bytes, 0) == kCodeDirectoryMagic) kept.push_back(*bytes);
    }
  }
  auto requirements = plainFileBytes(signatureFolder + "/CodeRequirements");
  auto entitlements = plainFileBytes(signatureFolder + "/CodeEntitlements");
  auto derEntitlements = plainFileBytes(signatureFolder + "/CodeEntitlementDER");
  auto cms = plainFileBytes(signatureFolder + "/CodeSignature");
  SignatureBlobs blobs;
  for (const std::string& bytes : kept) {
    // One directory that does not read, primary or alternate, ends the check with a problem and a
    // Signing that is still unsigned.
    auto directory = readCodeDirectory(bytes);
    if (auto* why = std::get_if<std::string>(&directory)) {
      problems.push_back({shownFolder + "/CodeDirectory", *why});
      return signing;
    }
    blobs.directories.push_back(std::get<CodeDirectory>(directory));
  }
  if (requirements) blobs.requirements = *requirements;
  if (entitlements) blobs.entitlements = *entitlements;
  if (derEntitlements) blobs.derEntitlements = *derEntitlements;
  if (cms) blobs.cms = *cms;
  std::vector<std::string> components;
  // Room for every entry up front means push_back never reallocates; moving a short string to new
  // storage would leave a view of it dangling.
  components.reserve(std::size(kComponentFiles));
  for (auto [slot, file] : kComponentFiles) {
    if (auto bytes = plainFileBytes(pathBelow(signatureFolder, std::string(file)))) {
      components.push_back(std::move(*bytes));
      blobs.components[slot] = components.back();
    }
  }
  std::string shown = shownFolder + "/CodeDirectory";
  for (const std::string& problem : blobSlotProblems(blobs)) problems.push_back({shown, problem});
  checkBundleSlots(blobs, items, shown, problems);
  // Without an Info.plist the pages are checked against empty code, not skipped.
  std::string_view code = items.infoPlist.value_or(std::string_view());
  for (const CodeDirectory& directory : blobs.directories) {
    for (const std::string& problem : codePageProblems(directory, code))
      problems.push_back({shown, "its code, the Info.plist: " + problem});
  }
  noteSigning(blobs, anchors, shown, "", signing, problems);
  return signing;
}

}  // namespace harrowmint::pack
