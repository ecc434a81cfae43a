// The signing side's formats against the real Developer ID signature of
// DevSignedApp.app, which codesign made: given the same inputs, the
// requirement, the code directory, the signature's space, the DER
// entitlements and the seal come out byte for byte as codesign wrote them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pack/macho/code_signature.h"
#include "pack/macho/digest.h"
#include "pack/macho/macho_slices.h"
#include "pack/signing/blob_writer.h"
#include "pack/signing/code_directory_builder.h"
#include "pack/signing/entitlements_encoder.h"
#include "pack/signing/macho_signature_space.h"
#include "pack/signing/requirement_compiler.h"
#include "pack/signing/seal_writer.h"
#include "support/macho_builder.h"
#include "support/signed_apps.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string with no error, so a wrong path shows only
// when the bytes are compared.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each test unpacks the app into a temporary folder of its own, so a test that adds files to the
// bundle leaves the others untouched. SetUp finds the signature in the executable and takes its
// blobs apart; the tests use these both as inputs and as the expected output.
class CodesignsOwnSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto unzipped = testing::unzipDevSignedApp(work.path(), why);
    if (!unzipped) GTEST_SKIP() << why;
    app = *unzipped;
    executable = readFile(app / "Contents/MacOS/SignedApp");
    auto place = signaturePlace(executable);
    // The variant holds a place or the reason there is none. The streamed std::get runs only when
    // the assertion fails, the one case in which there is a string to get.
    ASSERT_TRUE(std::holds_alternative<SignaturePlace>(place)) << std::get<std::string>(place);
    where = std::get<SignaturePlace>(place);
    SliceSignature signature = readSliceSignature(executable);
    ASSERT_TRUE(signature.present);
    blobs = signature.blobs;
  }

  testing::TempDir work;
  fs::path app;
  std::string executable;
  SignaturePlace where;
  SignatureBlobs blobs;
};

TEST_F(CodesignsOwnSignature, TheDeveloperIdRequirementDecodesAsCodesignWritesIt) {
  std::string made = developerIdRequirementsBlob("com.zoo.SignedApp", "ZCK58M894E");
  EXPECT_EQ(designatedRequirementText(made),
            "identifier \"com.zoo.SignedApp\" and anchor apple generic and certificate "
            "1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] "
            "/* exists */ and certificate leaf[subject.OU] = ZCK58M894E");
  // The text made directly from the identifier and team must match the text decoded from the blob,
  // so a change to one needs the same change to the other.
  EXPECT_EQ(designatedRequirementText(made), developerIdRequirementText("com.zoo.SignedApp", "ZCK58M894E"));
  // Xcode's own form, with its or, read back from the real blob.
  ASSERT_TRUE(blobs.requirements);
  EXPECT_EQ(designatedRequirementText(*blobs.requirements),
            "anchor apple generic and identifier \"com.zoo.SignedApp\" and (certificate "
            "leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] "
            "/* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate "
            "leaf[subject.OU] = ZCK58M894E)");
  // Its operands are the real blob's, opcode for opcode: the leaf's team
  // comparison ends both.
  std::string team = made.substr(made.size() - 36);
  // What comes before these 36 bytes differs, a plain chain of ands in one and a bracketed or in
  // the other, so only the tails can be compared as bytes.
  EXPECT_EQ(blobs.requirements->substr(blobs.requirements->size() - 36), team);
}

TEST_F(CodesignsOwnSignature, TheSpaceAndTheCodeDirectoryAreCodesigns) {
  // The blobs other than the CMS took 1446 bytes: codesign reserved 0x4c00.
  size_t blobBytes = bigEndian32(executable, where.offset + 4) - (blobs.cms->size() + 8);
  EXPECT_EQ(blobBytes, 1446u);
  // 0x4c00 is 19456 bytes, which leaves 18010 beyond the 1446.
  EXPECT_EQ(reservedSignatureBytes(blobBytes), 0x4c00u);
  // The same space gives the same load commands and code, byte for byte.
  std::string code = sliceBeforeSignature(executable, where, 0x4c00);
  EXPECT_EQ(code, executable.substr(0, where.offset));

  CodeDirectoryInput input;
  input.identifier = "com.zoo.SignedApp";
  input.team = "ZCK58M894E";
  input.flags = 0;  // this app was signed without the hardened runtime
  input.code = code;
  // Index n fills special slot n + 1 of the format: Info.plist is slot 1, the requirements 2, the
  // seal 3, the entitlements 5 and their DER form 7. The blobs are hashed whole, with their 8-byte
  // headers.
  input.specialSlots[0] = digestOf(DigestKind::Sha256, readFile(app / "Contents/Info.plist"));
  input.specialSlots[1] = digestOf(DigestKind::Sha256, *blobs.requirements);
  input.specialSlots[2] = digestOf(DigestKind::Sha256, readFile(app / "Contents/_CodeSignature/CodeResources"));
  input.specialSlots[4] = digestOf(DigestKind::Sha256, *blobs.entitlements);
  input.specialSlots[6] = digestOf(DigestKind::Sha256, *blobs.derEntitlements);
  input.execSegmentBase = where.execSegmentBase;
  input.execSegmentLimit = where.execSegmentLimit;
  input.execSegmentFlags = where.mainExecutable ? kMainBinaryExecSegmentFlag : 0;
  std::string directory = buildCodeDirectory(input);
  EXPECT_EQ(directory.size(), codeDirectorySize(input, code.size()));
  // EXPECT_TRUE over == keeps a mismatch to the short message, where EXPECT_EQ would print both
  // binary blobs.
  EXPECT_TRUE(directory == blobs.directories.front().blob) << "the code directory differs from codesign's";
}

TEST_F(CodesignsOwnSignature, EntitlementsTakeTheirDerFormAsCodesignWritesIt) {
  // The blob still starts with its header, four bytes of magic and four of length; dropping 8
  // leaves the bare XML.
  std::string xml(blobs.entitlements->substr(8));
  auto encoded = encodeEntitlements(xml);
  ASSERT_TRUE(std::holds_alternative<EncodedEntitlements>(encoded)) << std::get<std::string>(encoded);
  EXPECT_EQ(std::get<EncodedEntitlements>(encoded).der, blobs.derEntitlements->substr(8));
  EXPECT_EQ(std::get<EncodedEntitlements>(encoded).xml, xml);
  // Each of these gives a reason as a string and no encoded form: text that is no plist, a plist
  // whose root is an array, and a dictionary with a real number in it.
  for (std::string_view bad :
       {std::string_view("not a plist"), std::string_view("<plist version=\"1.0\"><array/></plist>"),
        std::string_view("<plist version=\"1.0\"><dict><key>k</key><real>1.5</real></dict></plist>")})
    EXPECT_TRUE(std::holds_alternative<std::string>(encodeEntitlements(bad))) << bad;
}

TEST_F(CodesignsOwnSignature, TheSealIsCodesignsDefaultForAnApp) {
  // The bundle still holds its old _CodeSignature folder while it is sealed again, and the new
  // seal must come out the same regardless. The executable is named relative to Contents.
  WrittenSeal seal = writeSeal(app.string(), "MacOS/SignedApp", {});
  EXPECT_TRUE(seal.refused.empty());
  EXPECT_EQ(seal.files, 1u);
  EXPECT_EQ(seal.codeResources, readFile(app / "Contents/_CodeSignature/CodeResources"));
}

TEST_F(CodesignsOwnSignature, UnsignedNestedCodeIsRefusedByName) {
  testing::MachOSlice unsignedSlice;
  unsignedSlice.codeSignature = false;
  unsignedSlice.fileType = 6;
  fs::create_directories(app / "Contents/Frameworks");
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before writeSeal reads the folder.
  std::ofstream(app / "Contents/Frameworks/libhelper.dylib", std::ios::binary) << testing::thinMachO(unsignedSlice);
  testing::MachOSlice adHoc;
  adHoc.fileType = 6;
  std::ofstream(app / "Contents/Frameworks/libadhoc.dylib", std::ios::binary) << testing::thinMachO(adHoc);
  WrittenSeal seal = writeSeal(app.string(), "MacOS/SignedApp", {});
  // Both refusals are gathered in one run instead of stopping at the first. They are expected in
  // path order, libadhoc before libhelper, although the files were written the other way round.
  ASSERT_EQ(seal.refused.size(), 2u);
  EXPECT_EQ(seal.refused[0].path, "Contents/Frameworks/libadhoc.dylib");
  EXPECT_EQ(seal.refused[0].why, "nested code signed ad hoc: sign it with a Developer ID identity first");
  EXPECT_EQ(seal.refused[1].path, "Contents/Frameworks/libhelper.dylib");
  EXPECT_EQ(seal.refused[1].why, "nested code without a code signature: sign it first");
}

TEST(UniversalSlices, EachStaysAtItsAlignmentAndTheHeaderFollows) {
  std::string file = testing::universalMachO({testing::MachOSlice{}, testing::MachOSlice{testing::kMachOCpuX86_64}});
  auto listed = slicesToSign(file);
  ASSERT_TRUE(std::holds_alternative<SliceList>(listed));
  const SliceList& list = std::get<SliceList>(listed);
  ASSERT_TRUE(list.universal);
  ASSERT_EQ(list.slices.size(), 2u);
  // Slices that grew by signing: the second moves up to its next boundary.
  std::vector<std::string> grown = {std::string(list.slices[0].bytes) + std::string(5000, 'a'),
                                    std::string(list.slices[1].bytes) + std::string(70, 'b')};
  // joinSlices gets the list for alignment and CPU type and the grown bytes for the sizes. The
  // result is parsed again from its own header, so the loop below checks that the header and the
  // bytes agree.
  std::string joined = joinSlices(list, grown);
  MachOLayout layout = machOLayout(joined, joined.size());
  ASSERT_EQ(layout.slices.size(), 2u);
  EXPECT_FALSE(layout.fault);
  for (size_t index = 0; index < 2; ++index) {
    // alignShift is an exponent: a shift of 12 would mean a boundary of 4096 bytes.
    uint64_t alignment = uint64_t{1} << list.slices[index].alignShift;
    EXPECT_EQ(layout.slices[index].offset % alignment, 0u);
    EXPECT_EQ(layout.slices[index].size, grown[index].size());
    EXPECT_EQ(joined.substr(layout.slices[index].offset, layout.slices[index].size), grown[index]);
    EXPECT_EQ(layout.slices[index].cpuType, list.slices[index].cpuType);
  }
  EXPECT_EQ(layout.slices[0].offset, list.firstOffset);
  // The file ends with the last slice's last byte; padding goes between slices and not after them.
  EXPECT_EQ(joined.size(), layout.slices[1].offset + grown[1].size());
}

TEST(SignatureSpace, CodeWithoutRoomOrSegmentsIsRefusedWithWhy) {
  // The test slices carry no segments at all.
  auto place = signaturePlace(testing::thinMachO({}));
  ASSERT_TRUE(std::holds_alternative<std::string>(place));
  EXPECT_EQ(std::get<std::string>(place), "it has no __TEXT segment");
  testing::MachOSlice thin32;
  thin32.magic = 0xfeedface;
  // This slice has no segments either, yet the reason given is its 32-bit magic, so that check has
  // to come before the search for __TEXT.
  EXPECT_EQ(std::get<std::string>(signaturePlace(testing::thinMachO(thin32))), "it is not a 64-bit Mach-O");
}

}  // namespace
}  // namespace harrowmint::pack
