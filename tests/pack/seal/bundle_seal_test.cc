/*
 * Checks what checkBundleSignature finds in app bundles and frameworks on disk, both as they were
 * signed and after one deliberate change. The tests unzip or copy a signed fixture, or build a
 * small bundle, in a temporary folder, change it, and compare the whole list of problems as one
 * text, so a missing, extra or reordered problem fails. Some also compare the one-line summary
 * from signatureLine, and the last passes the result to judgeSignature to see the warnings made of
 * it. Tests that need a signed fixture are skipped, with the reason, when it cannot be had.
 */
#include "pack/seal/bundle_seal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "pack/macho/code_signature.h"
#include "pack/macho/digest.h"
#include "pack/report/name_encoding.h"
#include "pack/seal/signature_verdict.h"
#include "support/macho_builder.h"
#include "support/seal_problems.h"
#include "support/signed_apps.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::problemsOf;

TEST(BundleSeal, DeveloperIdAppHolds) {
  TempDir work;
  std::string why;
  auto app = testing::unzipDevSignedApp(work.path(), why);
  if (!app) GTEST_SKIP() << why;
  BundleSignature signature = checkBundleSignature(app->string());
  EXPECT_EQ(problemsOf(signature), "");
  // The missing hardened runtime and the missing ticket are told in the summary but are not
  // problems: the list above is empty.
  EXPECT_EQ(signatureLine(signature),
            "signature: Developer ID Application: Mayur Pawashe (ZCK58M894E), timestamp 2023-03-12 23:28 UTC, chain to "
            "Apple Root CA, no hardened runtime; seal: 1 file holds; ticket: none");
}

TEST(BundleSeal, AdHocBundleWithDetachedCodeDirectoryHolds) {
  std::string why;
  // The fixture is read where it lies, since nothing here changes it; the test that edits this
  // bundle works on a copy.
  auto bundle = testing::signedAppFixture("CodeSignedBoth.bundle", why);
  if (!bundle) GTEST_SKIP() << why;
  BundleSignature signature = checkBundleSignature(bundle->string());
  EXPECT_EQ(problemsOf(signature), "");
  EXPECT_EQ(signatureLine(signature), "signature: ad hoc; seal: 1 file holds; ticket: none");
}

// The seal of DevSignedApp records one resource; its executable has one
// SHA-256 code directory over pages of 4 KiB.
constexpr char kNib[] = "Contents/Resources/Base.lproj/MainMenu.nib";
// Relative to the bundle's root, so it also finds the executable of a nested copy of the app.
constexpr char kExecutable[] = "Contents/MacOS/SignedApp";

// An entry the seal records: the seal is edited to list it, which breaks
// the executable's slot for the seal as well, and both are named.
void sealAnEntry(const fs::path& app, const std::string& path, const std::string& entry) {
  // The path of an entry is relative to Contents, as in Resources/Link, while problems name paths
  // from the bundle's root, as in Contents/Resources/Link. Path and entry go into the XML as they
  // are, so they must already be valid there.
  fs::path seal = app / "Contents/_CodeSignature/CodeResources";
  std::string text = testing::readFile(seal);
  std::string marker = "<key>files2</key>\n\t<dict>\n";
  size_t at = text.find(marker);
  // A failed ASSERT returns from this helper alone; the test that called it runs on and is marked
  // as failed.
  ASSERT_NE(at, std::string::npos);
  text.insert(at + marker.size(), "\t\t<key>" + path + "</key>\n\t\t<dict>" + entry + "</dict>\n");
  testing::writeFile(seal, text);
}

// Edits the seal only; the caller creates the link itself, with the same target or another one.
void sealALink(const fs::path& app, const std::string& sealedTarget) {
  sealAnEntry(app, "Resources/Link", "<key>symlink</key><string>" + sealedTarget + "</string>");
}

// A second copy of the app as a login item the seal records by its code
// directory hash; the edited seal breaks the outer executable's slot too.
void sealANestedApp(const fs::path& app) {
  fs::path items = app / "Contents/Library/LoginItems";
  fs::create_directories(items);
  std::string ignored;
  ASSERT_TRUE(testing::unzipDevSignedApp(items, ignored));
  // The archive unpacks under its own name; the entry below is keyed by the new one, so the rename
  // has to match it.
  fs::rename(items / "DevSignedApp.app", items / "Helper.app");
  // The signature's views point into these bytes, which outlive them.
  const std::string executable = testing::readFile(items / "Helper.app" / kExecutable);
  SliceSignature signature = readSliceSignature(executable);
  ASSERT_EQ(signature.blobs.directories.size(), 1u);
  // The hash is taken from the copy's own code directory, so it matches. The identifier in the
  // requirement is not the one the copy carries, so the case that expects this app to hold rests
  // on the hash.
  sealAnEntry(app, "Library/LoginItems/Helper.app",
              "<key>cdhash</key><data>" + base64(signature.blobs.directories[0].cdhash()) +
                  "</data><key>requirement</key><string>identifier \"com.example.SignedApp\"</string>");
}

// The same login item recorded as codesign records code signed with a
// certificate: by its designated requirement (its identifier and team),
// with a code directory hash of another signing of it, as when the same
// team signed the helper again after the outer seal was made.
void sealANestedAppByRequirement(const fs::path& app, const std::string& team) {
  fs::path items = app / "Contents/Library/LoginItems";
  fs::create_directories(items);
  std::string ignored;
  ASSERT_TRUE(testing::unzipDevSignedApp(items, ignored));
  fs::rename(items / "DevSignedApp.app", items / "Helper.app");
  const std::string executable = testing::readFile(items / "Helper.app" / kExecutable);
  SliceSignature signature = readSliceSignature(executable);
  ASSERT_EQ(signature.blobs.directories.size(), 1u);
  // Taken from the copy itself, so that clause of the requirement is met and the team passed in
  // decides whether the whole is.
  const std::string identifier = signature.blobs.directories[0].identifier;
  // Twenty bytes of 01 have the length of a code directory hash but are not the copy's, so the
  // entry cannot hold by its hash and the requirement has to be judged.
  sealAnEntry(app, "Library/LoginItems/Helper.app",
              "<key>cdhash</key><data>" + base64(std::string(20, '\x01')) +
                  "</data><key>requirement</key><string>identifier \"" + identifier +
                  "\" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and "
                  "certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate leaf[subject.OU] = " +
                  team + "</string>");
}

TEST(BundleSeal, EveryChangeToTheDeveloperIdAppFailsByName) {
  // Expected first in the cases that edit CodeResources: the executable's code directory holds a
  // hash of that file, so adding an entry breaks this slot whether or not the entry itself holds.
  // A case that expects this line and nothing more shows that its new entry holds.
  const std::string sealSlot =
      std::string(kExecutable) + ": the seal (CodeResources) differs from its slot (SHA-256)\n";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string problems;  // every one, in order; empty: the app still holds
  };
  // Offsets are chosen to land in a known place: 5 * 4096 + 7 is byte 20487, which lies in page 5
  // when pages of 4096 bytes are counted from 0.
  const std::vector<Case> cases = {
      {"a flipped byte in a sealed resource", [](const fs::path& app) { testing::flipByte(app / kNib, 100); },
       std::string(kNib) + ": content differs from the seal\n"},
      {"an added file", [](const fs::path& app) { testing::writeFile(app / "Contents/Resources/foo", "x"); },
       "Contents/Resources/foo: added: not in the seal\n"},
      {"an added file beside Contents", [](const fs::path& app) { testing::writeFile(app / "README", "x"); },
       "README: added beside Contents, where no seal covers it\n"},
      {"a removed file", [](const fs::path& app) { fs::remove(app / kNib); },
       std::string(kNib) + ": missing: the seal lists it\n"},
      {"a changed link target",
       [](const fs::path& app) {
         // The seal records the nib file, but the link made next points to the folder above it. It
         // is the link's text that is compared, and the problem names both targets.
         sealALink(app, "Base.lproj/MainMenu.nib");
         fs::create_symlink("Base.lproj", app / "Contents/Resources/Link");
       },
       sealSlot + "Contents/Resources/Link: link target differs from the seal (Base.lproj, sealed "
                  "Base.lproj/MainMenu.nib)\n"},
      {"a sealed link as it was sealed",
       [](const fs::path& app) {
         // The counterpart of the case before: target and seal agree, so the broken slot is all
         // that is left.
         sealALink(app, "Base.lproj/MainMenu.nib");
         fs::create_symlink("Base.lproj/MainMenu.nib", app / "Contents/Resources/Link");
       },
       sealSlot},
      {"an edited Info.plist",
       [](const fs::path& app) {
         fs::path plist = app / "Contents/Info.plist";
         std::string text = testing::readFile(plist);
         // Replaces 19 characters by 19, so the file keeps its size and just its content changes.
         // The problem is reported on the executable, whose slot holds the hash of the Info.plist,
         // and not as a sealed resource.
         text.replace(text.find("<string>en</string>"), 19, "<string>de</string>");
         testing::writeFile(plist, text);
       },
       std::string(kExecutable) + ": Info.plist differs from its slot (SHA-256)\n"},
      {"a flipped byte in a code page", [](const fs::path& app) { testing::flipByte(app / kExecutable, 5 * 4096 + 7); },
       std::string(kExecutable) + ": page 5 differs (SHA-256)\n"},
      {"an unsealed nested app",
       [](const fs::path& app) {
         // The whole nested app is expected as one added path, not as a line for each file inside
         // it.
         fs::create_directories(app / "Contents/Library/LoginItems");
         std::string ignored;
         ASSERT_TRUE(testing::unzipDevSignedApp(app / "Contents/Library/LoginItems", ignored));
       },
       "Contents/Library/LoginItems/DevSignedApp.app: added: not in the seal\n"},
      {"a file in a folder named as the rules omit a file",
       [](const fs::path& app) {
         // The rules omit files of these two names, but a folder so named must not hide what lies
         // in it. PkgInfo has to be removed first, as a file and a folder cannot share the name.
         // The expected problems are in path order, not in the order the files were written.
         testing::writeFile(app / "Contents/Resources/.DS_Store/payload", "x");
         fs::remove(app / "Contents/PkgInfo");
         testing::writeFile(app / "Contents/PkgInfo/payload", "x");
       },
       "Contents/PkgInfo/payload: added: not in the seal\n"
       "Contents/Resources/.DS_Store/payload: added: not in the seal\n"},
      {"a sealed nested app as it was sealed", sealANestedApp, sealSlot},
      {"a file beside a sealed nested app's Contents",
       [](const fs::path& app) {
         // The nested app has to be in place before README is written: otherwise Helper.app would
         // already exist with a file in it, and the rename would fail.
         sealANestedApp(app);
         testing::writeFile(app / "Contents/Library/LoginItems/Helper.app/README", "x");
       },
       sealSlot + "Contents/Library/LoginItems/Helper.app/README: added beside Contents, where no seal covers it\n"},
      {"a nested app signed again by the same team",
       [](const fs::path& app) { sealANestedAppByRequirement(app, "ZCK58M894E"); }, sealSlot},
      {"a nested app of another team", [](const fs::path& app) { sealANestedAppByRequirement(app, "OTHERTEAM1"); },
       sealSlot + "Contents/Library/LoginItems/Helper.app: nested code that does not satisfy the requirement its "
                  "seal records (identifier com.zoo.SignedApp, team OTHERTEAM1)\n"},
      {"a .DS_Store that the rules omit",
       [](const fs::path& app) {
         // One lies directly in Contents and one deeper down, and neither is listed in the seal;
         // the empty expectation shows that both are passed over.
         testing::writeFile(app / "Contents/.DS_Store", "Bud1");
         testing::writeFile(app / "Contents/Resources/Base.lproj/.DS_Store", "Bud1");
       },
       ""},
  };
  // The app is unpacked afresh for each case, so that changes do not add up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    std::string why;
    auto app = testing::unzipDevSignedApp(work.path(), why);
    // Skipping returns from the whole test, not just from this case; without the fixture no case
    // could run.
    if (!app) GTEST_SKIP() << why;
    c.change(*app);
    BundleSignature signature = checkBundleSignature(app->string());
    EXPECT_EQ(problemsOf(signature), c.problems);
  }
}

TEST(BundleSeal, ChangesToTheDetachedSignatureBundleFailByName) {
  // This bundle has no executable to blame: its code directories are files of their own, so
  // problems are reported under their path.
  const std::string codeDirectory = "Contents/_CodeSignature/CodeDirectory: ";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string problems;
  };
  // Flipping one byte of the Info.plist gives four problems: two code directories, each finding it
  // wrong once in a slot and once as page 0 of its code. The slots are expected before the pages.
  const std::vector<Case> cases = {
      {"a flipped byte in a sealed resource",
       [](const fs::path& bundle) { testing::flipByte(bundle / "Contents/Resources/test-pubkey.pem", 30); },
       "Contents/Resources/test-pubkey.pem: content differs from the seal\n"},
      // Both code directories (SHA-1 and SHA-256) bind the Info.plist in a
      // slot and cover it as their code.
      {"an edited Info.plist", [](const fs::path& bundle) { testing::flipByte(bundle / "Contents/Info.plist", 200); },
       codeDirectory + "Info.plist differs from its slot (SHA-1)\n" + codeDirectory +
           "Info.plist differs from its slot (SHA-256)\n" + codeDirectory +
           "its code, the Info.plist: page 0 differs (SHA-1)\n" + codeDirectory +
           "its code, the Info.plist: page 0 differs (SHA-256)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    std::string why;
    // The test writes to the bundle, so it needs a copy and must leave the fixture as it was.
    auto bundle = testing::copyCodeSignedBoth(work.path(), why);
    if (!bundle) GTEST_SKIP() << why;
    c.change(*bundle);
    BundleSignature signature = checkBundleSignature(bundle->string());
    EXPECT_EQ(problemsOf(signature), c.problems);
  }
}

// A program signed by its linker alone, as a build signs arm64 code, in an
// app and in a framework (signed in the version Versions/Current names): no
// seal, so macOS finds none of the bundle's resources sealed
// (errSecCSResourcesNotFound); its pages are still checked.
TEST(BundleSeal, LinkerSignedProgramWithoutASealSealsNothingAndItsPagesAreChecked) {
  struct Case {
    std::string bundle;
    std::string plist;       // below the bundle
    std::string executable;  // below the bundle
    std::string seal;        // below the bundle
  };
  // The seal's path is where a problem is expected, not a file the test creates. For the framework
  // the paths go through Versions/A, the folder itself, although it is found by way of the Current
  // link.
  const Case cases[] = {
      {"Built.app", "Contents/Info.plist", "Contents/MacOS/Built", "Contents/_CodeSignature/CodeResources"},
      {"Built.framework", "Versions/A/Resources/Info.plist", "Versions/A/Built",
       "Versions/A/_CodeSignature/CodeResources"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    TempDir work;
    fs::path bundle = work / c.bundle;
    fs::create_directories((bundle / c.plist).parent_path());
    fs::create_directories((bundle / c.executable).parent_path());
    // The target is relative to the Versions folder that holds the link, hence a bare "A".
    if (c.bundle.ends_with(".framework")) fs::create_directory_symlink("A", bundle / "Versions/Current");
    testing::writeFile(bundle / c.plist,
                       "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                       "<string>Built</string></dict></plist>\n");
    // The default slice is taken to be signed by the linker, as the expected summary below says.
    testing::writeFile(bundle / c.executable, testing::thinMachO(testing::MachOSlice{}));
    // One problem stands for the whole missing seal, so the unsealed Info.plist gets no line of
    // its own and the summary counts 1 path.
    const std::string unsealed =
        c.seal + ": missing: the code is signed by its linker alone, which seals none of the bundle's files\n";
    BundleSignature signature = checkBundleSignature(bundle.string());
    EXPECT_EQ(problemsOf(signature), unsealed);
    EXPECT_EQ(signatureLine(signature), "signature: ad hoc, by the linker; seal: 1 path does not hold; ticket: none");

    // Byte 2 * 4096 + 1 is 8193, in page 2 counted from 0. The missing seal must not keep the
    // pages from being checked, so both problems are expected, the page first.
    testing::flipByte(bundle / c.executable, 2 * 4096 + 1);
    EXPECT_EQ(problemsOf(checkBundleSignature(bundle.string())),
              c.executable + ": page 2 differs (SHA-256)\n" + unsealed);
  }
}

// A framework's root holds its Versions folder and links to the same names
// in Versions/Current, nothing else: what else lies there no seal covers.
TEST(BundleSeal, NothingButTheVersionsAndTheirLinksLieInAFrameworksRoot) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string problems;
  };
  // A root link holds when it leads to its own name in a version, written with or without a
  // leading "./", through Current or through A. The link Other leads to Built, a different name,
  // so it counts as added.
  const std::vector<Case> cases = {
      {"the framework as it was sealed, its links named in each way",
       [](const fs::path& framework) {
         // The version holds no Headers or Modules, so these two links lead nowhere and still
         // hold: the target's text is what counts.
         fs::create_symlink("./Versions/Current/Headers", framework / "Headers");
         fs::create_symlink("Versions/A/Modules", framework / "Modules");
       },
       ""},
      {"an added file", [](const fs::path& framework) { testing::writeFile(framework / "README", "x"); },
       "README: added beside the framework's versions, where no seal covers it\n"},
      {"a link to another name",
       [](const fs::path& framework) { fs::create_symlink("Versions/Current/Built", framework / "Other"); },
       "Other: added beside the framework's versions, where no seal covers it\n"},
      {"a file beside the versions",
       [](const fs::path& framework) { testing::writeFile(framework / "Versions/README", "x"); },
       "Versions/README: added beside the framework's versions, where no seal covers it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    fs::path framework = work / "Built.framework";
    fs::path version = framework / "Versions/A";
    fs::create_directories(version / "Resources");
    fs::create_directories(version / "_CodeSignature");
    // From here on a framework is built that holds as it stands: a version A, the Current link,
    // root links to the executable and the resources, and a seal made to fit.
    fs::create_directory_symlink("A", framework / "Versions/Current");
    fs::create_symlink("Versions/Current/Built", framework / "Built");
    fs::create_directory_symlink("Versions/Current/Resources", framework / "Resources");
    // Kept in a variable because the same bytes are written to the file and hashed for the seal; a
    // difference between the two would break the unchanged case.
    const std::string info =
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
        "<string>Built</string></dict></plist>\n";
    testing::writeFile(version / "Resources/Info.plist", info);
    // The executable is not listed in files2, and the unchanged case still expects no problem: a
    // bundle's main code is not treated as an added file.
    testing::writeFile(version / "Built", testing::thinMachO(testing::MachOSlice{}));
    // A framework's seal covers its Info.plist as a resource.
    testing::writeFile(version / "_CodeSignature/CodeResources",
                       "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>files2</key><dict>"
                       "<key>Resources/Info.plist</key><dict><key>hash2</key><data>" +
                           base64(digestOf(DigestKind::Sha256, info)) +
                           "</data></dict></dict><key>rules2</key><dict><key>^.*</key><true/></dict></dict></plist>\n");
    // Made last, on a framework that holds, so that the expected problem comes from this change
    // alone.
    c.change(framework);
    EXPECT_EQ(problemsOf(checkBundleSignature(framework.string())), c.problems);
  }
}

// A signature that is there but does not read is its own state: not "none",
// and no second problem follows from it (no "not signed", no seal without
// code), so that the one damage is counted once.
TEST(BundleSeal, ADamagedSignatureIsBrokenNotNone) {
  TempDir work;
  fs::path app = work / "Broken.app";
  fs::create_directories(app / "Contents/MacOS");
  fs::create_directories(app / "Contents/_CodeSignature");
  testing::writeFile(app / "Contents/Info.plist",
                     "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                     "<string>Broken</string></dict></plist>\n");
  // Gives an executable whose signature is present but zeroed, the state that must be told apart
  // from having none.
  testing::MachOSlice zeroed;
  zeroed.zeroedSignature = true;
  testing::writeFile(app / "Contents/MacOS/Broken", testing::thinMachO(zeroed));
  // A seal is put beside the damaged code on purpose: it gives the check the chance to report a
  // seal without code as well, which it must not do.
  testing::writeFile(app / "Contents/_CodeSignature/CodeResources", "<plist version=\"1.0\"><dict/></plist>\n");

  BundleSignature signature = checkBundleSignature(app.string());
  // Not signed and yet with a reason in brokenSignature: the two together mean broken, while an
  // unsigned bundle would leave the reason empty.
  EXPECT_FALSE(signature.isSigned);
  ASSERT_FALSE(signature.brokenSignature.empty());
  // Stops the test before problems[0] is read from an empty list.
  ASSERT_EQ(signature.problems.size(), 1u) << problemsOf(signature);
  EXPECT_EQ(signature.problems[0].path, "Contents/MacOS/Broken");
  EXPECT_EQ(signature.problems[0].why, signature.brokenSignature);
  // The same reason appears in the summary and in the problem, and the seal counts the one path,
  // not a second one for the seal itself.
  EXPECT_EQ(signatureLine(signature), "signature: broken code signature: " + signature.brokenSignature +
                                          "; seal: 1 path does not hold; ticket: none");

  // Made without the strict flag, and the findings are looked for among the warnings.
  Diagnostics diagnostics;
  judgeSignature(signature, "Broken.app", diagnostics);
  const std::vector<std::string> warnings = diagnostics.messages(Severity::Warning);
  ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
  // Problem paths are relative to the bundle, so the name given to judgeSignature is put in front
  // of them.
  EXPECT_EQ(warnings[0], "Broken.app/Contents/MacOS/Broken: " + signature.brokenSignature);
  // The closing warning sums up what the damage means on macOS, with the same count of 1 path.
  // Just its beginning is compared, so the words after the count may change without failing the
  // test.
  EXPECT_TRUE(
      warnings[1].starts_with("Broken.app: macOS will refuse to open the app: its signature does not hold (1 "
                              "path)"))
      << warnings[1];
}

}  // namespace
}  // namespace harrowmint::pack
