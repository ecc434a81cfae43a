#include "pack/bundle_seal.h"

#include <regex.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "pack/macho_slices.h"
#include "pack/name_encoding.h"
#include "pack/property_list.h"
#include "pack/special_files.h"
#include "pack/tool_outcome.h"

namespace harrowmint::pack {

namespace {
// Nested code inside nested code, as deep as real bundles go and no deeper.
constexpr int kMaxNesting = 8;

// One rule of rules2: a regular expression on the path below the seal's
// root, as the signing side compiles it (POSIX extended, no case folding).
struct Rule {
  regex_t regex{};
  bool compiled = false;
  double weight = 1;
  bool omit = false;
  bool optional = false;
  bool nested = false;
  Rule() = default;
  Rule(const Rule&) = delete;
  ~Rule() {
    if (compiled) regfree(&regex);
  }
};

// The rule for path: the one of the greatest weight that matches it, the
// first of those listed when weights are equal.
const Rule* bestRule(const std::vector<std::unique_ptr<Rule>>& rules, const std::string& path) {
  const Rule* best = nullptr;
  for (const auto& rule : rules) {
    if (regexec(&rule->regex, path.c_str(), 0, nullptr, 0) != 0) continue;
    if (best == nullptr || rule->weight > best->weight) best = rule.get();
  }
  return best;
}

std::vector<std::unique_ptr<Rule>> readRules(const PlistValue& rules) {
  std::vector<std::unique_ptr<Rule>> read;
  for (const auto& [pattern, value] : rules.entries) {
    auto rule = std::make_unique<Rule>();
    if (value.kind == PlistValue::Kind::Boolean) {
      if (!value.boolean) continue;
    } else if (value.kind == PlistValue::Kind::Dictionary) {
      if (const PlistValue* weight = value.find("weight"); weight != nullptr && weight->number())
        rule->weight = *weight->number();
      rule->omit = value.isTrue("omit");
      rule->optional = value.isTrue("optional");
      rule->nested = value.isTrue("nested");
    } else {
      continue;
    }
    if (regcomp(&rule->regex, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) continue;
    rule->compiled = true;
    read.push_back(std::move(rule));
  }
  return read;
}

std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

bool isFolder(const std::string& path) {
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/true);
  return status && S_ISDIR(status->st_mode);
}

std::optional<std::string> fileBytes(const std::string& path) {
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/false);
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  auto bytes = readRegularFileBytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The names in folder, sorted, so that problems come in a fixed order.
Result<std::vector<std::string>> namesIn(const std::string& folder) {
  auto names = namesInFolder(folder, /*followLast=*/false);
  if (names) std::sort(names->begin(), names->end());
  return names;
}

// The digest of the regular file at path, read in pieces, opened without
// waiting. Errors: the open, status and read tables, "NotSupported" for a
// file that is not regular.
Result<std::string> fileDigest(const std::string& path, DigestKind kind) {
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  FileHandle file(std::move(*opened));
  auto status = fileStatus(file.get());
  if (!status) return status.failure();
  if (!S_ISREG(status->st_mode)) return Failure{ErrorName::NotSupported};
  Digester digester(kind);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    auto got = readSome(file.get(), std::span<char>(buffer.data(), buffer.size()));
    if (!got) return got.failure();
    if (*got == 0) return digester.finish();
    digester.add(std::string_view(buffer.data(), *got));
  }
}

bool isMachO(std::string_view bytes) { return !machOLayout(bytes, bytes.size()).slices.empty(); }

// The kind of certificate, from the signer's name in the leaf certificate
// the CMS signature carries: a label for the report, not a judgment of trust.
std::string certificateKind(std::string_view cms) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKinds{{
      {"Developer ID Application: ", "Developer ID"},
      {"Apple Development: ", "Apple Development"},
      {"Apple Distribution: ", "Apple Distribution"},
      {"3rd Party Mac Developer Application: ", "Mac App Store"},
      {"Mac Developer: ", "Mac Developer"},
      {"Apple Mac OS Application Signing", "Mac App Store"},
  }};
  for (auto [marker, kind] : kKinds) {
    if (cms.find(marker) != std::string_view::npos) return std::string(kind);
  }
  return "certificate";
}

// What a piece of code says of its signer, from its first slice.
struct Signing {
  bool isSigned = false;
  Signer signer = Signer::AdHoc;
  std::string certificate;
  std::string team;
  bool hardenedRuntime = false;
  std::set<std::string> cdhashes;  // of every code directory of every slice
};

void noteSigning(const SignatureBlobs& blobs, Signing& signing) {
  for (const CodeDirectory& directory : blobs.directories) signing.cdhashes.insert(directory.cdhash());
  if (signing.isSigned || blobs.directories.empty()) return;
  signing.isSigned = true;
  signing.signer = signerOf(blobs);
  if (signing.signer == Signer::Certificate) signing.certificate = certificateKind(*blobs.cms);
  signing.team = blobs.directories.front().team;
  signing.hardenedRuntime = (blobs.directories.front().flags & kHardenedRuntimeFlag) != 0;
}

// The slots a bundle's main code binds to the bundle: its Info.plist and its
// seal.
struct BundleItems {
  std::optional<std::string_view> infoPlist;
  std::optional<std::string_view> seal;
};

void checkBundleSlots(const SignatureBlobs& blobs, const BundleItems& items, const std::string& shown,
                      std::vector<SealProblem>& problems) {
  for (const CodeDirectory& directory : blobs.directories) {
    // A linker signs the program alone; it binds nothing of a bundle.
    if ((directory.flags & kLinkerSignedFlag) != 0) continue;
    if (auto problem = specialSlotProblem(directory, kInfoPlistSlot, items.infoPlist, "Info.plist"))
      problems.push_back({shown, problem->message()});
    if (auto problem = specialSlotProblem(directory, kResourceSealSlot, items.seal, "the seal (CodeResources)"))
      problems.push_back({shown, problem->message()});
  }
}

// A Mach-O file's embedded signature, every slice of it; items are what its
// bundle binds, for a bundle's main executable (else none).
Signing checkCodeFile(std::string_view bytes, const std::string& shown, const BundleItems& items,
                      std::vector<SealProblem>& problems) {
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
    if (signature.blobs.directories.empty()) continue;
    noteSigning(signature.blobs, signing);
    std::vector<SealProblem> slots;
    checkBundleSlots(signature.blobs, items, shown, slots);
    for (SealProblem& problem : slots) problems.push_back({shown, prefix + problem.why});
  }
  if (unsigned_ > 0 && (signing.isSigned || unsigned_ < layout.slices.size()))
    problems.push_back({shown, std::to_string(unsigned_) + " of its slices carry no code signature"});
  return signing;
}

// The detached signature of a bundle without an executable, in its
// _CodeSignature: the code directory, its alternates (CodeRequirements-1,
// ...: the names the signing side gives them), the requirements, the
// entitlements and the CMS signature, each a file; the code they cover is
// the Info.plist.
Signing checkDetached(const std::string& signatureFolder, const std::string& shownFolder, const BundleItems& items,
                      std::vector<SealProblem>& problems) {
  Signing signing;
  std::string codeDirectoryPath = signatureFolder + "/CodeDirectory";
  auto primary = fileBytes(codeDirectoryPath);
  if (!primary) return signing;
  std::vector<std::string> kept{*primary};
  auto names = namesIn(signatureFolder);
  if (names) {
    for (const std::string& name : *names) {
      if (!name.starts_with("CodeRequirements-")) continue;
      auto bytes = fileBytes(join(signatureFolder, name));
      if (bytes && bytes->size() >= 4 && bigEndian32(*bytes, 0) == kCodeDirectoryMagic) kept.push_back(*bytes);
    }
  }
  auto requirements = fileBytes(signatureFolder + "/CodeRequirements");
  auto entitlements = fileBytes(signatureFolder + "/CodeEntitlements");
  auto derEntitlements = fileBytes(signatureFolder + "/CodeEntitlementDER");
  auto cms = fileBytes(signatureFolder + "/CodeSignature");
  SignatureBlobs blobs;
  for (const std::string& bytes : kept) {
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
  std::string shown = shownFolder + "/CodeDirectory";
  for (const std::string& problem : blobSlotProblems(blobs)) problems.push_back({shown, problem});
  checkBundleSlots(blobs, items, shown, problems);
  std::string_view code = items.infoPlist.value_or(std::string_view());
  for (const CodeDirectory& directory : blobs.directories) {
    for (const std::string& problem : codePageProblems(directory, code))
      problems.push_back({shown, "its code, the Info.plist: " + problem});
  }
  noteSigning(blobs, signing);
  return signing;
}

// Where a bundle's seal starts, and its Info.plist and executable below that.
struct BundleLayout {
  std::string root;              // the folder the seal's paths are relative to
  std::string rootShown;         // the same, as messages name it
  std::string infoPlist;         // below root
  std::string executableFolder;  // below root: "MacOS/" or ""
  bool versioned = false;        // a framework's: root is the version Versions/Current names
};

// A framework is signed in the version its Versions/Current link names; the
// walk below never follows a link, so the root is that version's own folder.
BundleLayout layoutOf(const std::string& folder, const std::string& shown) {
  if (isFolder(folder + "/Contents")) return {folder + "/Contents", join(shown, "Contents"), "Info.plist", "MacOS/"};
  if (isFolder(folder + "/Versions/Current")) {
    std::string version = "Current";
    char buffer[kMaxPathBytes + 1];
    auto target = readLinkAt(kCurrentDirectory, folder + "/Versions/Current", std::span<char>(buffer, sizeof buffer));
    if (target && !target->empty() && target->find('/') == std::string_view::npos && *target != "." && *target != "..")
      version = std::string(*target);
    return {folder + "/Versions/" + version, join(shown, "Versions/" + version), "Resources/Info.plist", "", true};
  }
  return {folder, shown, "Info.plist", ""};
}

class SealCheck {
 public:
  explicit SealCheck(BundleSignature& report) : report_(report) {}

  // The bundle at folder (named shown in messages); the code directory
  // hashes of its main code into cdhashes.
  void checkBundle(const std::string& folder, const std::string& shown, int depth, std::set<std::string>& cdhashes,
                   bool outermost) {
    BundleLayout layout = layoutOf(folder, shown);
    auto infoPlist = fileBytes(join(layout.root, layout.infoPlist));
    std::optional<std::string> executable;
    if (infoPlist) {
      auto plist = readPropertyList(*infoPlist);
      if (plist) {
        if (auto name = plist->stringAt("CFBundleExecutable"); name && !name->empty()) executable = std::string(*name);
      } else {
        problem(join(layout.rootShown, layout.infoPlist), "is no property list macOS can read");
      }
    }
    const std::string signatureFolder = join(layout.root, "_CodeSignature");
    auto seal = fileBytes(signatureFolder + "/CodeResources");
    BundleItems items{infoPlist ? std::optional<std::string_view>(*infoPlist) : std::nullopt,
                      seal ? std::optional<std::string_view>(*seal) : std::nullopt};
    Signing signing;
    std::string executablePath;
    if (executable) {
      executablePath = layout.executableFolder + *executable;
      std::string shownExecutable = join(layout.rootShown, executablePath);
      auto bytes = fileBytes(join(layout.root, executablePath));
      if (!bytes) {
        problem(shownExecutable, "missing: the executable the Info.plist names (CFBundleExecutable)");
      } else if (isMachO(*bytes)) {
        signing = checkCodeFile(*bytes, shownExecutable, items, report_.problems);
      }
    } else {
      signing = checkDetached(signatureFolder, join(layout.rootShown, "_CodeSignature"), items, report_.problems);
    }
    cdhashes = signing.cdhashes;
    if (outermost) {
      report_.isSigned = signing.isSigned;
      report_.signer = signing.signer;
      report_.certificate = signing.certificate;
      report_.team = signing.team;
      report_.hardenedRuntime = signing.hardenedRuntime;
      report_.ticketStapled = fileBytes(join(layout.root, "CodeResources")).has_value();
      report_.sealed = seal.has_value();
    }
    if (!signing.isSigned) {
      if (seal) problem(join(layout.rootShown, "_CodeSignature/CodeResources"), "a seal, but the code is not signed");
      return;
    }
    if (!seal) {
      // A program signed by its linker was never sealed as a bundle: that
      // is no broken seal, and the ad hoc signature gets its own warning.
      if (signing.signer == Signer::LinkerSigned) return;
      problem(join(layout.rootShown, "_CodeSignature/CodeResources"),
              "missing: the signature seals none of the bundle's files");
      return;
    }
    checkSeal(layout, *seal, executablePath, depth);
    // A framework's version folder has the framework's links beside it; a
    // bundle with a Contents folder has nothing, nested or not.
    if (layout.root == join(folder, "Contents")) checkOutsideRoot(folder, shown, layout);
    if (layout.versioned) checkFrameworkRoot(folder, shown, layout.root.substr(layout.root.rfind('/') + 1));
  }

 private:
  void problem(std::string path, std::string why) { report_.problems.push_back({std::move(path), std::move(why)}); }

  // Nothing of a bundle with a Contents folder may lie beside it: no seal
  // covers it.
  void checkOutsideRoot(const std::string& folder, const std::string& shown, const BundleLayout& layout) {
    auto names = namesIn(folder);
    if (!names) return;
    for (const std::string& name : *names) {
      if (join(folder, name) == layout.root) continue;
      problem(join(shown, name), "added beside Contents, where no seal covers it");
    }
  }

  // A framework's root, which no seal covers, holds its Versions folder
  // (the versions and the Current link) and links to the same names in the
  // current version (module.map may be a file), as macOS requires.
  void checkFrameworkRoot(const std::string& folder, const std::string& shown, const std::string& version) {
    auto names = namesIn(folder);
    if (!names) return;
    for (const std::string& name : *names) {
      std::string full = join(folder, name);
      auto status = pathStatusAt(kCurrentDirectory, full, /*followLast=*/false);
      if (!status) continue;
      if (name == "Versions" && S_ISDIR(status->st_mode)) {
        checkFrameworkVersions(full, join(shown, name));
        continue;
      }
      if (name == "module.map" && S_ISREG(status->st_mode)) continue;
      if (S_ISLNK(status->st_mode)) {
        char buffer[kMaxPathBytes + 1];
        auto target = readLinkAt(kCurrentDirectory, full, std::span<char>(buffer, sizeof buffer));
        std::string_view to = target ? *target : std::string_view();
        if (to.starts_with("./")) to.remove_prefix(2);
        if (to == "Versions/Current/" + name || to == "Versions/" + version + "/" + name) continue;
      }
      problem(join(shown, name), "added beside the framework's versions, where no seal covers it");
    }
  }

  void checkFrameworkVersions(const std::string& folder, const std::string& shown) {
    auto names = namesIn(folder);
    if (!names) return;
    for (const std::string& name : *names) {
      auto status = pathStatusAt(kCurrentDirectory, join(folder, name), /*followLast=*/false);
      if (!status) continue;
      if (name == "Current" ? S_ISLNK(status->st_mode) : S_ISDIR(status->st_mode)) continue;
      problem(join(shown, name), "added beside the framework's versions, where no seal covers it");
    }
  }

  void checkSeal(const BundleLayout& layout, const std::string& sealBytes, const std::string& executablePath,
                 int depth) {
    const std::string sealShown = join(layout.rootShown, "_CodeSignature/CodeResources");
    auto seal = readPropertyList(sealBytes);
    if (!seal || seal->kind != PlistValue::Kind::Dictionary) {
      problem(sealShown, "is no property list macOS can read");
      return;
    }
    const PlistValue* files = seal->find("files2");
    const PlistValue* rulesValue = seal->find("rules2");
    if (files == nullptr || rulesValue == nullptr || files->kind != PlistValue::Kind::Dictionary ||
        rulesValue->kind != PlistValue::Kind::Dictionary) {
      problem(sealShown, "has no files2 and rules2 (a seal older than macOS 10.9, which Gatekeeper refuses)");
      return;
    }
    rules_ = readRules(*rulesValue);
    sealed_.clear();
    for (const auto& [path, entry] : files->entries) sealed_[path] = &entry;
    seen_.clear();
    walk(layout, "", executablePath, depth);
    for (const auto& [path, entry] : sealed_) {
      if (seen_.count(path) != 0) continue;
      if (entry->kind == PlistValue::Kind::Dictionary && entry->isTrue("optional")) continue;
      const Rule* rule = bestRule(rules_, path);
      if (rule != nullptr && rule->optional) continue;
      problem(join(layout.rootShown, path), "missing: the seal lists it");
    }
  }

  // Every entry below root's relative folder, judged by its rule.
  void walk(const BundleLayout& layout, const std::string& relative, const std::string& executablePath, int depth) {
    std::string folder = join(layout.root, relative);
    auto names = namesIn(folder);
    if (!names) {
      problem(join(layout.rootShown, relative), withError("cannot be listed", names.error()));
      return;
    }
    for (const std::string& name : *names) {
      std::string path = join(relative, name);
      // The signature's own files, the stapled ticket and the main
      // executable are bound by the signature, not sealed as resources.
      if (relative.empty() && (name == "_CodeSignature" || name == "CodeResources")) continue;
      if (path == executablePath) continue;
      std::string full = join(layout.root, path);
      std::string shown = join(layout.rootShown, path);
      auto status = pathStatusAt(kCurrentDirectory, full, /*followLast=*/false);
      if (!status) {
        problem(shown, withError("cannot be examined", status.error()));
        continue;
      }
      const Rule* rule = bestRule(rules_, path);
      // An omitting rule leaves out the files it names; a folder it names
      // is entered all the same, and what lies in it judged by its own rule.
      if (rule != nullptr && rule->omit && !S_ISDIR(status->st_mode)) continue;
      if (S_ISDIR(status->st_mode)) {
        bool nestedBundle = rule != nullptr && rule->nested && name.find('.') != std::string::npos;
        if (nestedBundle) {
          checkNestedBundle(full, shown, path, depth);
        } else {
          walk(layout, path, executablePath, depth);
        }
        continue;
      }
      checkItem(full, shown, path, *status, rule, depth);
    }
  }

  const PlistValue* sealedEntry(const std::string& path, const std::string& shown) {
    auto found = sealed_.find(path);
    if (found == sealed_.end()) {
      problem(shown, "added: not in the seal");
      return nullptr;
    }
    seen_.insert(path);
    return found->second;
  }

  void checkNestedBundle(const std::string& full, const std::string& shown, const std::string& path, int depth) {
    const PlistValue* entry = sealedEntry(path, shown);
    if (entry == nullptr) return;
    if (depth >= kMaxNesting) {
      problem(shown, "nested code deeper than " + std::to_string(kMaxNesting) + " levels");
      return;
    }
    ++report_.nestedCode;
    std::set<std::string> cdhashes;
    // The nested bundle's own rules and entries; the parent's come back after.
    auto rules = std::move(rules_);
    auto sealed = std::move(sealed_);
    auto seen = std::move(seen_);
    size_t problemsBefore = report_.problems.size();
    checkBundle(full, shown, depth + 1, cdhashes, false);
    rules_ = std::move(rules);
    sealed_ = std::move(sealed);
    seen_ = std::move(seen);
    if (cdhashMatches(*entry, cdhashes, shown) && report_.problems.size() == problemsBefore) ++report_.sealedFiles;
  }

  bool cdhashMatches(const PlistValue& entry, const std::set<std::string>& cdhashes, const std::string& shown) {
    const PlistValue* recorded = entry.find("cdhash");
    if (recorded == nullptr || recorded->kind != PlistValue::Kind::Data) {
      problem(shown, "nested code, but the seal records no code directory hash (cdhash) for it");
      return false;
    }
    if (cdhashes.count(recorded->bytes) == 0) {
      problem(shown, "its code directory hash differs from the one the seal records (cdhash)");
      return false;
    }
    return true;
  }

  void checkItem(const std::string& full, const std::string& shown, const std::string& path, const struct stat& status,
                 const Rule* rule, int depth) {
    const PlistValue* entry = sealedEntry(path, shown);
    if (entry == nullptr) return;
    if (S_ISLNK(status.st_mode)) {
      char buffer[kMaxPathBytes + 1];
      auto target = readLinkAt(kCurrentDirectory, full, std::span<char>(buffer, sizeof buffer));
      auto sealedTarget = entry->stringAt("symlink");
      if (!sealedTarget) {
        problem(shown, "a symbolic link, sealed as a file");
      } else if (!target || *target != *sealedTarget) {
        problem(shown, "link target differs from the seal (" +
                           (target ? escapedForLine(*target) : std::string("unreadable")) + ", sealed " +
                           escapedForLine(*sealedTarget) + ")");
      } else {
        ++report_.sealedFiles;
      }
      return;
    }
    if (!S_ISREG(status.st_mode)) {
      problem(shown, "not a file");
      return;
    }
    // Nested code is read whole, for its pages; a resource is hashed in
    // pieces, so that a large one is never held in memory.
    if (entry->find("cdhash") != nullptr && rule != nullptr && rule->nested) {
      auto bytes = readRegularFileBytes(full);
      if (!bytes) {
        problem(shown, withError("cannot be read", bytes.error()));
        return;
      }
      if (isMachO(*bytes)) {
        checkNestedCodeFile(*bytes, *entry, shown, depth);
        return;
      }
    }
    const PlistValue* hash = entry->kind == PlistValue::Kind::Data ? entry : entry->find("hash2");
    if (entry->stringAt("symlink")) {
      problem(shown, "a file, sealed as a symbolic link");
      return;
    }
    if (hash == nullptr || hash->kind != PlistValue::Kind::Data) {
      problem(shown, "the seal records no SHA-256 hash (hash2) for it");
      return;
    }
    auto digest = fileDigest(full, DigestKind::Sha256);
    if (!digest) {
      problem(shown, withError("cannot be read", digest.error()));
    } else if (*digest != hash->bytes) {
      problem(shown, "content differs from the seal");
    } else {
      ++report_.sealedFiles;
    }
  }

  void checkNestedCodeFile(std::string_view bytes, const PlistValue& entry, const std::string& shown, int depth) {
    if (depth >= kMaxNesting) return;
    ++report_.nestedCode;
    size_t problemsBefore = report_.problems.size();
    Signing signing = checkCodeFile(bytes, shown, BundleItems{}, report_.problems);
    if (!signing.isSigned) {
      problem(shown, "nested code without a code signature");
    } else if (cdhashMatches(entry, signing.cdhashes, shown) && report_.problems.size() == problemsBefore) {
      ++report_.sealedFiles;
    }
  }

  BundleSignature& report_;
  std::vector<std::unique_ptr<Rule>> rules_;
  std::map<std::string, const PlistValue*> sealed_;
  std::set<std::string> seen_;
};
}  // namespace

BundleSignature checkBundleSignature(std::string_view bundlePath) {
  BundleSignature report;
  SealCheck check(report);
  std::set<std::string> cdhashes;
  std::string folder(bundlePath);
  check.checkBundle(folder, "", 0, cdhashes, true);
  return report;
}

}  // namespace harrowmint::pack
