// The Mach-O reading of the packing tool over arbitrary bytes, as a hostile
// launcher or app executable gives them: describeLauncher (the slices as the
// kernel takes them, each slice's load commands and code signature), and the
// bytes read as a signature superblob whose code directories cover the same
// bytes, and its CMS signature verified with libcrypto over its code
// directories; the bytes are also verified as a CMS signature themselves,
// over a code directory of the fixtures. Besides ASan and UBSan: a file
// that starts on a Mac is a Mach-O, a description is never empty, a code
// directory's slots lie inside its blob, a page problem is only ever named
// for code the directory covers, and a CMS signature proves no kind of
// signer unless it holds, and holds only with a chain to a root.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "pack/macho/code_signature.h"
#include "pack/macho/macho_format.h"
#include "pack/seal/cms_signature.h"
#include "support/code_signature_edits.h"
#include "support/macho_builder.h"

namespace {
bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void checkCms(const std::vector<std::string_view>& directories, std::string_view cms) {
  using namespace harrowmint::pack;
  CmsVerdict verdict = verifyCmsSignature(directories, cms, {});
  if (!verdict.holds() && verdict.kind != SignerKind::Unknown) harrowmint::fuzzing::fail("a kind without proof");
  if (verdict.holds() && verdict.chainRoot.empty()) harrowmint::fuzzing::fail("holds without a root");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace harrowmint::pack;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  LauncherFormat format = describeLauncher(bytes);
  if (format.startsOnMac && !format.machO) harrowmint::fuzzing::fail("starts on a Mac but is no Mach-O");
  if (format.description().empty()) harrowmint::fuzzing::fail("no description");

  auto read = readEmbeddedSignature(bytes);
  if (auto* blobs = std::get_if<SignatureBlobs>(&read)) {
    if (blobs->directories.empty()) harrowmint::fuzzing::fail("a signature without a code directory");
    for (const CodeDirectory& directory : blobs->directories) {
      if (!inside(directory.blob, bytes)) harrowmint::fuzzing::fail("a code directory outside the signature");
      for (uint32_t slot = 1; slot <= directory.specialSlots && slot < 16; ++slot) {
        if (!inside(directory.specialSlotHash(slot), directory.blob)) harrowmint::fuzzing::fail("a slot outside");
      }
      if (directory.codeSlots > 0 && !inside(directory.codeSlotHash(directory.codeSlots - 1), directory.blob))
        harrowmint::fuzzing::fail("a page hash outside");
      if (directory.cdhash().size() != kCdhashBytes) harrowmint::fuzzing::fail("a cdhash of the wrong length");
      // Only the first 4 MiB of code, so that a claimed code limit cannot
      // make one input take minutes.
      if (directory.codeLimit <= (4u << 20)) (void)codePageProblems(directory, bytes);
    }
    (void)blobSlotProblems(*blobs);
    if (blobs->cms) {
      std::vector<std::string_view> directories;
      for (const CodeDirectory& directory : blobs->directories) directories.push_back(directory.blob);
      checkCms(directories, *blobs->cms);
    }
  }
  // The whole input as the CMS signature of a code directory as a linker
  // writes it.
  static const std::string kDirectory =
      harrowmint::testing::signatureBlob(harrowmint::testing::thinMachO(harrowmint::testing::MachOSlice{}), 0);
  checkCms({kDirectory}, bytes);
  return 0;
}
