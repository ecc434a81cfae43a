// The seal check against macOS's strict validation: each case a change to
// the real Developer ID app or a small bundle signed ad hoc here, with the
// outcome macOS gives it (every path that does not hold, or none).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/macho/code_signature.h"
#include "pack/macho/digest.h"
#include "pack/report/name_encoding.h"
#include "pack/seal/bundle_seal.h"
#include "support/macho_builder.h"
#include "support/pack_tool_fixture.h"
#include "support/seal_problems.h"
#include "support/signed_apps.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::problemsOf;

// Rules as codesign writes them, shortened.
constexpr char kRules[] =
    "<key>^.*</key><true/>"
    "<key>^(.*/)?\\.DS_Store$</key><dict><key>omit</key><true/><key>weight</key><real>2000</real></dict>"
    "<key>^(Frameworks|PlugIns)/</key><dict><key>nested</key><true/><key>weight</key><real>10</real></dict>"
    "<key>^Info\\.plist$</key><dict><key>omit</key><true/><key>weight</key><real>20</real></dict>"
    "<key>^Resources/</key><dict><key>weight</key><real>20</real></dict>"
    "<key>^Resources/.*\\.lproj/</key><dict><key>optional</key><true/><key>weight</key><real>1000</real></dict>";

// One file or link that writeBundle both puts on disk and lists in the seal. With link set, the
// seal records the target's text instead of a hash.
struct Resource {
  std::string path;  // below the seal's root
  std::string content;
  bool link = false;  // content is the link's target
};

// A small bundle signed ad hoc as codesign signs: its executable binds its
// Info.plist (slot 1) and seal (slot 3); the seal records its resources.
struct SmallBundle {
  // Each is written to disk and gets an entry under files2, so an unchanged bundle agrees with its
  // seal.
  std::vector<Resource> resources;
  // These follow the entries made from resources. Nothing is written to disk for them, so a case
  // that lists nested code here must put that code in place itself.
  std::string entries;  // more of files2, as XML
  // The whole inside of rules2. Assigning it replaces the usual rules; a case that wants to add
  // one starts from kRules again.
  std::string rules = kRules;
  testing::MachOSlice slice;
  // Builds the slice twice into one file, the second time for x86_64.
  bool universal = false;
  bool framework = false;  // a framework's version folder: Info.plist in Resources, the executable beside it
  // When false, no _CodeSignature folder is written and neither slot 1 nor slot 3 is bound,
  // whatever bindInfo says.
  bool sealed = true;
  bool bindInfo = true;
  // Resources, entries and rules then no longer reach the seal, though resources still reach the
  // disk. Slot 3 binds these bytes as they are, so the seal's hash holds and the check gets as far
  // as reading them.
  std::string sealBytes;                                // the seal as is, when set
  std::function<std::string(const Resource&)> entryOf;  // a resource's entry; default: its hash2
};

// The default entry. The digest is raw bytes, and a property list in XML takes data as base64,
// hence the encoding.
std::string sha256Entry(const Resource& resource) {
  if (resource.link) return "<dict><key>symlink</key><string>" + resource.content + "</string></dict>";
  return "<dict><key>hash2</key><data>" + base64(digestOf(DigestKind::Sha256, resource.content)) + "</data></dict>";
}

// The cdhash is passed as raw bytes, as writeBundle and cdhash() return it, and encoded here. With
// requirement false the entry is left incomplete on purpose, for the case that expects a complaint
// about it.
std::string nestedEntry(const std::string& path, const std::string& cdhash, bool requirement = true) {
  return "<key>" + path + "</key><dict><key>cdhash</key><data>" + base64(cdhash) + "</data>" +
         (requirement ? "<key>requirement</key><string>identifier \"launcher\"</string>" : "") + "</dict>";
}

// Writes the bundle at folder (the version folder of a framework); returns
// its executable's code directory hash.
std::string writeBundle(const fs::path& folder, SmallBundle bundle) {
  // The same string goes to disk and into slot 1 (and into the seal for a framework), so the three
  // agree until a case changes one of them.
  const std::string info =
      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
      "<string>Small</string></dict></plist>\n";
  // The folder that the seal's paths start from: Contents in an app, the version folder itself in
  // a framework. The executable is therefore at Contents/MacOS/Small in the one and at Small in
  // the other.
  const fs::path root = bundle.framework ? folder : folder / "Contents";
  const fs::path executable = bundle.framework ? root / "Small" : root / "MacOS/Small";
  fs::create_directories(executable.parent_path());
  testing::writeFile(root / (bundle.framework ? "Resources/Info.plist" : "Info.plist"), info);
  // In a framework Info.plist lies below Resources, where the omit rule ^Info\.plist$ does not
  // match it, so it needs an entry like other resources. The loop below adds that entry but skips
  // writing the file again.
  if (bundle.framework) bundle.resources.push_back({"Resources/Info.plist", info});
  std::string files;
  // File and entry come from the same Resource, so they match by default; entryOf lets a case
  // record something else. Paths go into the XML without escaping, so they must hold no markup
  // characters.
  for (const Resource& resource : bundle.resources) {
    fs::create_directories((root / resource.path).parent_path());
    if (resource.link) {
      fs::create_symlink(resource.content, root / resource.path);
    } else if (resource.path != "Resources/Info.plist" || !bundle.framework) {
      testing::writeFile(root / resource.path, resource.content);
    }
    files += "<key>" + resource.path + "</key>" + (bundle.entryOf ? bundle.entryOf(resource) : sha256Entry(resource));
  }
  // The seal has to be complete before the executable is built, because the executable carries the
  // seal's hash. The executable itself gets no entry here, which would make the two depend on each
  // other.
  std::string seal = bundle.sealBytes.empty()
                         ? "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>files2</key><dict>" + files +
                               bundle.entries + "</dict><key>rules2</key><dict>" + bundle.rules +
                               "</dict></dict></plist>\n"
                         : bundle.sealBytes;
  if (bundle.sealed) {
    fs::create_directories(root / "_CodeSignature");
    testing::writeFile(root / "_CodeSignature/CodeResources", seal);
    if (bundle.bindInfo) bundle.slice.boundSlots.emplace_back(1, info);
    // Slots are added to those the case already set, so a component bound in slot 8 stays beside
    // slots 1 and 3.
    bundle.slice.boundSlots.emplace_back(3, seal);
  }
  // Copied only after the slots are bound, so both slices of a universal file bind the same
  // Info.plist and seal.
  testing::MachOSlice intel = bundle.slice;
  intel.cpuType = testing::kMachOCpuX86_64;
  std::string bytes =
      bundle.universal ? testing::universalMachO({bundle.slice, intel}) : testing::thinMachO(bundle.slice);
  testing::writeFile(executable, bytes);
  // The signature's views point into the bytes read, which must outlive it.
  const std::string thin = testing::thinMachO(bundle.slice);
  SliceSignature signature = readSliceSignature(thin);
  // The hash comes from the thin build of the slice, so for a universal file it is that of the
  // first slice. A parent bundle records it in its own seal. Without a code directory the result
  // is empty.
  return signature.blobs.directories.empty() ? std::string() : signature.blobs.directories[0].cdhash();
}

// The added bytes change neither the signature nor any recorded hash, so the length of the file is
// the one thing left to notice.
void appendTo(const fs::path& path, size_t bytes) {
  testing::writeFile(path, testing::readFile(path) + std::string(bytes, 'x'));
}

// A chain of plug-ins, each inside the one before, levels deep, each sealed
// by its parent; returns the outermost app.
fs::path nestedPlugIns(const fs::path& work, int levels) {
  fs::path app = work / "Small.app";
  // folders[0] is the app and folders[n] is plug-in Ln, so levels = 9 makes ten bundles.
  std::vector<fs::path> folders{app};
  for (int level = 1; level <= levels; ++level)
    folders.push_back(folders.back() / "Contents/PlugIns" / ("L" + std::to_string(level) + ".bundle"));
  std::string cdhash;
  // Innermost first: a parent's seal records its child's code directory hash, which exists only
  // once the child is written. With levels = 9, L9 is written without a nested entry, L8 then
  // records L9, and so on up to the app, which records L1.
  for (int level = levels; level >= 0; --level) {
    SmallBundle bundle;
    if (level < levels) bundle.entries = nestedEntry("PlugIns/L" + std::to_string(level + 1) + ".bundle", cdhash);
    cdhash = writeBundle(folders[level], bundle);
  }
  return app;
}

// Must follow the layout of nestedPlugIns. Level 0 gives Contents/MacOS/Small, level 1 gives
// Contents/PlugIns/L1.bundle/Contents/MacOS/Small. The path is relative to the app, so it serves
// both to find the file and as the start of the expected problem.
std::string deepExecutable(int levels) {
  std::string path = "Contents/";
  for (int level = 1; level <= levels; ++level) path += "PlugIns/L" + std::to_string(level) + ".bundle/Contents/";
  return path + "MacOS/Small";
}

// A framework with versions A and B, Current naming A.
fs::path twoVersionFramework(const fs::path& work) {
  fs::path framework = work / "Small.framework";
  // Each version is a whole bundle with its own executable and seal, so damage in one leaves the
  // other valid.
  for (const char* version : {"A", "B"}) {
    SmallBundle bundle;
    bundle.framework = true;
    bundle.resources = {{"Resources/data", std::string("version ") + version}};
    writeBundle(framework / "Versions" / version, bundle);
  }
  // Link targets are relative to the folder holding the link: "A" is looked up in Versions, the
  // other two from the framework's top folder.
  fs::create_directory_symlink("A", framework / "Versions/Current");
  fs::create_symlink("Versions/Current/Small", framework / "Small");
  fs::create_directory_symlink("Versions/Current/Resources", framework / "Resources");
  return framework;
}

// For cases that change the app after signing or not at all. The code directory hash is dropped,
// since no parent seals this app.
fs::path smallApp(const fs::path& work, SmallBundle bundle) {
  fs::path app = work / "Small.app";
  writeBundle(app, std::move(bundle));
  return app;
}

// The small app with these rules in its seal.
std::function<fs::path(const fs::path&)> withRules(const std::string& rules) {
  // The rules are captured by value because the function runs later, when the argument it was made
  // from may be gone.
  return [rules](const fs::path& work) {
    SmallBundle bundle;
    // Added behind the usual rules, so "^.*" stays and the added rule is the only cause of a
    // problem. The seal is signed with the rule in it, so its hash still holds.
    bundle.rules = std::string(kRules) + rules;
    return smallApp(work, bundle);
  };
}

// The small app with a component bound in slot, its blob then changed.
std::function<fs::path(const fs::path&)> withChangedComponent(uint32_t slot) {
  return [slot](const fs::path& work) {
    SmallBundle bundle;
    // A blob as the signing side writes one: a magic, its length, its bytes.
    const std::string payload = "component of slot " + std::to_string(slot);
    std::string blob;
    // Both words are written high byte first. The length counts its own eight-byte header:
    // "component of slot 8" has 19 characters, so the length is 27, stored as 00 00 00 1b.
    for (uint32_t word : {0xfade8181u, static_cast<uint32_t>(8 + payload.size())}) {
      for (int shift = 24; shift >= 0; shift -= 8) blob += static_cast<char>(word >> shift & 0xff);
    }
    // This replaces the slots of a fresh bundle; writeBundle then adds Info.plist and the seal.
    // The slot's hash is taken over the blob while it is still unchanged.
    bundle.slice.boundSlots = {{slot, blob + payload}};
    fs::path app = smallApp(work, bundle);
    fs::path executable = app / "Contents/MacOS/Small";
    std::string bytes = testing::readFile(executable);
    // Searching for the payload's text finds the blob without knowing the layout of the file, and
    // points past the blob's header.
    size_t at = bytes.find("component of slot");
    if (at == std::string::npos) throw std::runtime_error("the component is not in the executable");
    // Turns the first "c" into "b". Magic, length and file size stay valid, so the hash of the
    // slot is what fails.
    bytes[at] ^= 1;
    testing::writeFile(executable, bytes);
    return app;
  };
}

// For seals that cannot be read. They are bound in slot 3 like any other, so the expected problem
// is about their form and not about a hash.
std::function<fs::path(const fs::path&)> withSealBytes(const std::string& seal) {
  return [seal](const fs::path& work) {
    SmallBundle bundle;
    bundle.sealBytes = seal;
    return smallApp(work, bundle);
  };
}

// The real Developer ID app, changed.
std::function<fs::path(const fs::path&)> realApp(std::function<void(const fs::path&)> change) {
  // An empty path means that the app could not be unpacked. The loop over the cases takes it as a
  // skip, so a case must not return one for any other reason.
  return [change](const fs::path& work) -> fs::path {
    std::string why;
    auto app = testing::unzipDevSignedApp(work, why);
    if (!app) return {};
    change(*app);
    return *app;
  };
}

// The start of every problem reported against the seal itself. Cases wrap it in std::string so
// that + joins text.
constexpr char kSeal[] = "Contents/_CodeSignature/CodeResources: ";

// The whole report is compared as one text, so an additional problem fails a case just as a
// missing or reordered one does. Most cases therefore break one thing and keep all other hashes
// right.
TEST(StrictValidation, EachCaseGetsTheOutcomeMacOSGivesIt) {
  std::string manyRules;
  // With the six rules of kRules these make 1106, past the bound of 1024 that the expected problem
  // names.
  for (int i = 0; i < 1100; ++i) manyRules += "<key>^r" + std::to_string(i) + "$</key><true/>";
  std::string hiddenDepth = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
  // Each step opens one array and hides a closing tag inside a processing instruction. A scan that
  // merely counts tags sees the depth return to zero each time, while a real parser ends up 30,000
  // levels deep.
  for (int i = 0; i < 30000; ++i) hiddenDepth += "<array><?x </array>?>";
  for (int i = 0; i < 30000; ++i) hiddenDepth += "</array>";
  hiddenDepth += "</plist>\n";
  // A key outside ASCII is needed here, because a binary property list stores ASCII strings one
  // byte to a character and would hold no UTF-16 unit to change.
  const std::string nulKey = testing::binaryPlist(
      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>files2</key><dict/>"
      "<key>rules2</key><dict><key>^.*</key><true/></dict><key>\xc3\xa9</key>"
      "<true/></dict></plist>\n");
  struct Case {
    std::string name;
    // Builds the bundle below the given folder and returns the path to check.
    std::function<fs::path(const fs::path&)> make;
    std::string problems;  // every one, in order; empty: macOS accepts it
  };
  const std::vector<Case> cases = {
      // Bytes that no hash covers (errSecCSBadMainExecutable).
      {"512 bytes after a thin executable's signature",
       realApp([](const fs::path& app) { appendTo(app / "Contents/MacOS/SignedApp", 512); }),
       "Contents/MacOS/SignedApp: 512 bytes lie after its __LINKEDIT segment, where no hash covers them\n"},
      {"512 bytes after a nested dylib's signature",
       [](const fs::path& work) {
         testing::MachOSlice dylib;
         dylib.fileType = 6;
         const std::string bytes = testing::thinMachO(dylib);
         SmallBundle bundle;
         // The hash is read before the extra bytes are added. It covers the code directory alone,
         // so the entry still matches the longer file and one problem remains.
         bundle.entries =
             nestedEntry("Frameworks/libSmall.dylib", readSliceSignature(bytes).blobs.directories[0].cdhash());
         fs::path app = smallApp(work, bundle);
         testing::writeFile(app / "Contents/Frameworks/libSmall.dylib", bytes + std::string(512, 'x'));
         return app;
       },
       "Contents/Frameworks/libSmall.dylib: 512 bytes lie after its code signature, where no hash covers them\n"},
      {"a non-zero byte in a universal file's padding",
       [](const fs::path& work) {
         SmallBundle bundle;
         bundle.universal = true;
         fs::path app = smallApp(work, bundle);
         std::string bytes = testing::readFile(app / "Contents/MacOS/Small");
         // The header of a universal file takes 8 bytes and each slice's record 20, so with two
         // slices it ends at 8 + 2 * 20 = 48, the offset in the expected problem. Byte 1000 lies
         // in the padding after it.
         bytes[1000] = 1;
         testing::writeFile(app / "Contents/MacOS/Small", bytes);
         return app;
       },
       "Contents/MacOS/Small: bytes that are not zero lie outside its slices, from 48, where no hash covers them\n"},
      {"bytes after the last slice",
       [](const fs::path& work) {
         SmallBundle bundle;
         bundle.universal = true;
         fs::path app = smallApp(work, bundle);
         // The slices keep their recorded offsets and sizes, so the added bytes belong to none of
         // them.
         appendTo(app / "Contents/MacOS/Small", 100);
         return app;
       },
       "Contents/MacOS/Small: 100 bytes lie after its last slice, where no hash covers them\n"},
      // Weak rules (errSecCSWeakResourceRules).
      {"a custom omit rule",
       withRules("<key>^Resources/plugins/</key><dict><key>omit</key><true/><key>weight</key><real>3000</real></dict>"),
       std::string(kSeal) +
           "its rules (rules2) are weak: they leave out ^Resources/plugins/, which macOS allows no bundle to leave "
           "out\n"},
      {"a rule set to false", withRules("<key>^Resources/plugins/</key><false/>"),
       std::string(kSeal) +
           "its rules (rules2) are weak: they leave out ^Resources/plugins/, which macOS allows no bundle to leave "
           "out\n"},
      {"no rule covering every file",
       [](const fs::path& work) {
         SmallBundle bundle;
         // Replaces kRules instead of adding to it, since "^.*" has to be absent.
         bundle.rules = "<key>^Resources/</key><true/>";
         return smallApp(work, bundle);
       },
       std::string(kSeal) + "its rules (rules2) are weak: they do not cover every file (\"^.*\" set to true)\n"},
      // Nested code at any depth.
      {"a tampered binary 8 plug-ins deep",
       [](const fs::path& work) {
         fs::path app = nestedPlugIns(work, 9);
         // Byte 3 of the second page; pages count from zero, hence page 1. The code directory of
         // L8 does not change, so the hash its parent recorded still matches and the damage shows
         // only if the check reads the pages of L8 itself.
         testing::flipByte(app / deepExecutable(8), 4096 + 3);
         return app;
       },
       deepExecutable(8) + ": page 1 differs (SHA-256)\n"},
      {"9 nesting levels as sealed", [](const fs::path& work) { return nestedPlugIns(work, 9); }, ""},
      {"a link to Contents that leads back",
       [](const fs::path& work) {
         fs::path app = nestedPlugIns(work, 1);
         fs::path inner = app / "Contents/PlugIns/L1.bundle";
         // The real folder has to go first, because a link cannot take a name that is in use.
         fs::remove_all(inner / "Contents");
         // From L1.bundle, three steps up pass PlugIns and Contents and reach Small.app, so the
         // link names the app's own Contents. L1.bundle then shows the app's executable, whose
         // hash is not the recorded one: the second problem.
         fs::create_directory_symlink("../../../Contents", inner / "Contents");
         return app;
       },
       "Contents/PlugIns/L1.bundle/Contents: a link leads the check back into a folder it is checking\n"
       "Contents/PlugIns/L1.bundle: its code directory hash differs from the one the seal records (cdhash)\n"},
      // Every special slot (launch constraints 8-10, library constraint 11,
      // the top directory 4, the representation's own 6).
      {"a launch-constraint blob bound in slot 8, then changed", withChangedComponent(8),
       "Contents/MacOS/Small: the blob of its launch constraints (slot 8) differs from its slot (SHA-256)\n"},
      {"a library-constraint blob bound in slot 11, then changed", withChangedComponent(11),
       "Contents/MacOS/Small: the blob of its library constraints (slot 11) differs from its slot (SHA-256)\n"},
      {"a top directory blob bound in slot 4, then changed", withChangedComponent(4),
       "Contents/MacOS/Small: the top directory blob (slot 4) differs from its slot (SHA-256)\n"},
      {"a representation's blob bound in slot 6, then changed", withChangedComponent(6),
       "Contents/MacOS/Small: the representation's own blob (slot 6) differs from its slot (SHA-256)\n"},
      // Places macOS checks (errSecCSBadFrameworkVersion, errSecCSUnsealedAppRoot).
      {"a tampered Versions/B beside Current naming A",
       [](const fs::path& work) {
         fs::path framework = twoVersionFramework(work);
         // Current names A, so a check that follows only Current would not see this change.
         testing::flipByte(framework / "Versions/B/Resources/data", 2);
         return framework;
       },
       "Versions/B/Resources/data: content differs from the seal\n"},
      {"an extra file inside _CodeSignature",
       realApp([](const fs::path& app) { testing::writeFile(app / "Contents/_CodeSignature/evil.dylib", "x"); }),
       "Contents/_CodeSignature/evil.dylib: added inside _CodeSignature, where macOS allows only the signature's own "
       "files\n"},
      // Restricted links (errSecCSInvalidSymlink).
      {"a relative link to the seal",
       [](const fs::path& work) {
         SmallBundle bundle;
         // The target is relative to Resources and reaches the seal in Contents. The entry records
         // the same target, so the link matches its seal and is refused for where it leads.
         bundle.resources = {{"Resources/seal", "../_CodeSignature/CodeResources", true}};
         return smallApp(work, bundle);
       },
       "Contents/Resources/seal: a symbolic link to _CodeSignature, which the seal leaves out; macOS refuses it\n"},
      {"an absolute link into /System/",
       [](const fs::path& work) {
         SmallBundle bundle;
         // The link is made whether or not its target exists, so the case does not depend on the
         // system running it.
         bundle.resources = {{"Resources/Cocoa", "/System/Library/Frameworks/Cocoa.framework", true}};
         return smallApp(work, bundle);
       },
       ""},
      {"an absolute link elsewhere",
       [](const fs::path& work) {
         SmallBundle bundle;
         // Sealed with its true target like the link above, so the place it names is all that
         // differs.
         bundle.resources = {{"Resources/tmp", "/tmp", true}};
         return smallApp(work, bundle);
       },
       "Contents/Resources/tmp: a symbolic link to an absolute path outside /System/ and /Library/, which macOS "
       "refuses\n"},
      // What macOS accepts.
      {"Finder's files beside Contents", realApp([](const fs::path& app) {
         // These lie beside Contents, outside the folder the seal starts from, so the seal has no
         // entry for them. The name "Icon\r" ends in a carriage return.
         for (const char* name : {".DS_Store", "Icon\r", ".LSOverride", ".SoftwareDepot.tracking"})
           testing::writeFile(app / name, "x");
       }),
       ""},
      {"Versions/.DS_Store in a framework",
       [](const fs::path& work) {
         fs::path framework = twoVersionFramework(work);
         testing::writeFile(framework / "Versions/.DS_Store", "Bud1");
         return framework;
       },
       ""},
      {"Contents/_MASReceipt",
       realApp([](const fs::path& app) { testing::writeFile(app / "Contents/_MASReceipt/receipt", "x"); }), ""},
      {"an empty Info.plist slot",
       [](const fs::path& work) {
         SmallBundle bundle;
         // Slot 3 is still bound, so slot 1 exists without a hash. Info.plist is on disk but has
         // no entry in the seal either, and the outcome is still none.
         bundle.bindInfo = false;
         return smallApp(work, bundle);
       },
       ""},
      {"a SHA-1-only seal",
       [](const fs::path& work) {
         SmallBundle bundle;
         bundle.resources = {{"Resources/data", "data"}};
         // Writes the older key hash alone, with no hash2 beside it.
         bundle.entryOf = [](const Resource& resource) {
           return "<dict><key>hash</key><data>" + base64(digestOf(DigestKind::Sha1, resource.content)) +
                  "</data></dict>";
         };
         return smallApp(work, bundle);
       },
       ""},
      // What only a signer can produce (errSecCSResourceRulesInvalid and others).
      {"a rule that does not compile", withRules("<key>^broken($</key><true/>"),
       std::string(kSeal) + "its rules (rules2) are invalid: the rule ^broken($ is no regular expression\n"},
      {"a rule of the wrong type", withRules("<key>^text$</key><string>yes</string>"),
       std::string(kSeal) + "its rules (rules2) are invalid: the rule ^text$ is neither a boolean nor a dictionary\n"},
      {"a weight of 10.5", withRules("<key>^w$</key><dict><key>weight</key><real>10.5</real></dict>"),
       std::string(kSeal) + "its rules (rules2) are invalid: the rule ^w$ has a weight that is no whole number\n"},
      {"a missing file whose rule is optional but whose entry is not",
       [](const fs::path& work) {
         SmallBundle bundle;
         // The path matches both ^Resources/ (weight 20) and the .lproj rule (weight 1000,
         // optional). The entry itself carries no optional key, and that decides: the missing file
         // is a problem.
         bundle.resources = {{"Resources/en.lproj/Strings", "text"}};
         fs::path app = smallApp(work, bundle);
         // Removed after signing, so the seal still lists it.
         fs::remove(app / "Contents/Resources/en.lproj/Strings");
         return app;
       },
       "Contents/Resources/en.lproj/Strings: missing: the seal lists it\n"},
      {"a nested entry with a cdhash and no requirement",
       [](const fs::path& work) {
         const std::string bytes = testing::thinMachO(testing::MachOSlice{});
         SmallBundle bundle;
         // The cdhash is right and the file unchanged, so the absent requirement is the single
         // fault.
         bundle.entries =
             nestedEntry("Frameworks/libSmall.dylib", readSliceSignature(bytes).blobs.directories[0].cdhash(), false);
         fs::path app = smallApp(work, bundle);
         testing::writeFile(app / "Contents/Frameworks/libSmall.dylib", bytes);
         return app;
       },
       "Contents/Frameworks/libSmall.dylib: nested code, but the seal records no requirement for it\n"},
      {"two code directories of one hash type",
       [](const fs::path& work) {
         SmallBundle bundle;
         bundle.slice.secondDirectory = true;
         return smallApp(work, bundle);
       },
       "Contents/MacOS/Small: two of its code directories use SHA-256\n"},
      {"version 0x2F100",
       [](const fs::path& work) {
         SmallBundle bundle;
         // 0x2F100 is 192768, the decimal form in the expected problem.
         bundle.slice.directoryVersion = 0x2F100;
         return smallApp(work, bundle);
       },
       // A broken signature, its one problem: no seal without code after it.
       "Contents/MacOS/Small: its code directory has version 192768, which macOS does not read\n"},
      {"a wrong SHA-1 hash beside a right hash2",
       [](const fs::path& work) {
         SmallBundle bundle;
         bundle.resources = {{"Resources/data", "data"}};
         bundle.entryOf = [](const Resource& resource) {
           // The SHA-1 is that of other content while hash2 fits the file, so one right hash must
           // not outweigh a wrong one.
           return "<dict><key>hash</key><data>" + base64(digestOf(DigestKind::Sha1, "other")) +
                  "</data><key>hash2</key><data>" + base64(digestOf(DigestKind::Sha256, resource.content)) +
                  "</data></dict>";
         };
         return smallApp(work, bundle);
       },
       "Contents/Resources/data: content differs from the seal\n"},
      {"a linker-signed main executable and no seal",
       [](const fs::path& work) {
         SmallBundle bundle;
         bundle.sealed = false;
         return smallApp(work, bundle);
       },
       std::string(kSeal) +
           "missing: the code is signed by its linker alone, which seals none of the bundle's files\n"},
      // What once crashed or stalled the check: a refusal naming the file or the bound.
      {"a seal nested 30,000 deep behind processing instructions", withSealBytes(hiddenDepth),
       std::string(kSeal) + "is no property list macOS can read\n"},
      {"a binary seal whose UTF-16 key holds U+0000",
       [nulKey](const fs::path& work) {
         // The key "é" is stored in UTF-16: its last unit becomes U+0000.
         std::string seal = nulKey;
         // In a binary property list 0x61 marks a UTF-16 string of one unit, stored high byte
         // first: 61 00 e9. The length 3 is given because the literal holds a zero byte, where the
         // search text would otherwise end.
         size_t at = seal.find(std::string("\x61\x00\xe9", 3));
         // Clears the low byte of the unit, 00 e9 to 00 00. The size stays the same, so the
         // offsets in the list remain right.
         seal[at + 2] = '\0';
         SmallBundle bundle;
         bundle.sealBytes = seal;
         return smallApp(work, bundle);
       },
       std::string(kSeal) + "is no property list macOS can read\n"},
      {"a backreference rule on a long name",
       [](const fs::path& work) {
         SmallBundle bundle;
         // The nested repeat can split the run of "a" in a great many ways, and the "b" at the end
         // of the name makes each of them fail, so matching runs into a limit. The limit has to be
         // reported, not taken as "no match".
         bundle.rules = std::string(kRules) + "<key>^Resources/(a*)*\\1\\1\\1$</key><true/>";
         bundle.resources = {{"Resources/" + std::string(95, 'a') + "b", "x"}};
         return smallApp(work, bundle);
       },
       std::string(kSeal) + "matching its rules against Resources/" + std::string(95, 'a') +
           "b passes the bounds of this check (PCRE2's limits on steps, depth and memory)\n"},
      {"a nested-repeat rule", withRules("<key>((((a{1,100}){1,100}){1,100}){1,100})</key><true/>"),
       std::string(kSeal) +
           "its rules (rules2) are invalid: the rule ((((a{1,100}){1,100}){1,100}){1,100}) is no regular expression\n"},
      {"1,100 rules", withRules(manyRules),
       std::string(kSeal) + "its rules (rules2) are invalid: holds 1106 rules, more than this check takes (1024)\n"},
      {"the small app as signed", [](const fs::path& work) { return smallApp(work, SmallBundle{}); }, ""},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that cases using the same names do not meet each other's
    // files. It must live until the check below is done.
    TempDir work;
    fs::path bundle = c.make(work.path());
    if (bundle.empty()) {
      std::string why;
      // The case returned only an empty path, so the app is unpacked once more to learn the
      // reason.
      testing::unzipDevSignedApp(work.path(), why);
      skipped += c.name + " (" + why + "); ";
      continue;
    }
    EXPECT_EQ(problemsOf(checkBundleSignature(bundle.string())), c.problems);
  }
  // Comes after the loop, so cases that need no real app are checked even when it is unavailable.
  // A failed expectation still counts as a failure, not as a skip.
  if (!skipped.empty()) GTEST_SKIP() << "the cases of the real app were skipped: " << skipped;
}

}  // namespace
}  // namespace harrowmint::pack
