#include "pack/seal/bundle_seal.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "launcher/base/file_calls.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/bundle/property_list.h"
#include "pack/macho/macho_format.h"
#include "pack/report/name_encoding.h"
#include "pack/report/problem.h"
#include "pack/seal/designated_requirement.h"
#include "pack/seal/restricted_links.h"
#include "pack/seal/seal_files.h"
#include "pack/seal/seal_root.h"
#include "pack/seal/seal_rules.h"
#include "pack/seal/signed_code.h"
#include "pack/seal/weak_rules.h"

namespace harrowmint::pack {

namespace {
// What macOS lets lie beside a bundle's Contents, where no seal covers it.
bool allowedBesideContents(const std::string& name) {
  return name == ".DS_Store" || name == "Icon\r" || name == ".LSOverride" || name == ".SoftwareDepot.tracking";
}

class SealCheck {
 public:
  SealCheck(BundleSignature& report, std::string outermost, const TrustAnchors& anchors)
      : report_(report), outermost_(std::move(outermost)), anchors_(anchors) {}

  // The bundle at folder (named shown in messages); what its main code's
  // signature says into mainCode. Nested code is checked at any
  // depth, as macOS checks it; a folder the walk is already in (through a
  // link to Contents, say) is not entered again.
  void checkBundle(const std::string& folder, const std::string& shown, Signing& mainCode, bool outermost) {
    checkBundleAt(folder, shown, sealRootOf(folder, shown), mainCode, outermost, false);
  }

 private:
  void checkBundleAt(const std::string& folder, const std::string& shown, const SealRoot& layout, Signing& mainCode,
                     bool outermost, bool otherVersion) {
    auto rootStatus = pathStatusAt(kCurrentDirectory, layout.root, /*followLast=*/true);
    std::pair<dev_t, ino_t> rootId{rootStatus ? rootStatus->st_dev : 0, rootStatus ? rootStatus->st_ino : 0};
    if (rootStatus && !entered_.insert(rootId).second) {
      problem(layout.rootShown, "a link leads the check back into a folder it is checking");
      return;
    }
    struct Leave {
      std::set<std::pair<dev_t, ino_t>>& entered;
      std::pair<dev_t, ino_t> id;
      bool active;
      ~Leave() {
        if (active) entered.erase(id);
      }
    } leave{entered_, rootId, rootStatus.ok()};
    auto infoPlist = plainFileBytes(pathBelow(layout.root, layout.infoPlist));
    std::optional<std::string> executable = executableNamed(layout, infoPlist);
    auto seal = plainFileBytes(pathBelow(layout.root, "_CodeSignature") + "/CodeResources");
    BundleItems items{infoPlist ? std::optional<std::string_view>(*infoPlist) : std::nullopt,
                      seal ? std::optional<std::string_view>(*seal) : std::nullopt};
    std::string executablePath = executable ? layout.executableFolder + *executable : std::string();
    Signing signing = checkMainCode(layout, executable ? &executablePath : nullptr, items);
    mainCode = signing;
    if (outermost) noteOutermost(signing, layout, seal.has_value());
    if (!signing.isSigned) {
      // A broken signature is its own problem, already told.
      if (seal && signing.broken.empty())
        problem(pathBelow(layout.rootShown, "_CodeSignature/CodeResources"), "a seal, but the code is not signed");
      return;
    }
    if (!seal) {
      // A bundle's code signed by its linker alone was never sealed as a
      // bundle: macOS finds no resources (errSecCSResourcesNotFound).
      problem(pathBelow(layout.rootShown, "_CodeSignature/CodeResources"),
              signing.signer == Signer::LinkerSigned
                  ? "missing: the code is signed by its linker alone, which seals none of the bundle's files"
                  : "missing: the signature seals none of the bundle's files");
      return;
    }
    checkSignatureFolder(layout, !executable.has_value());
    checkSeal(layout, *seal, executablePath);
    // A framework's version folder has the framework's links beside it; a
    // bundle with a Contents folder has nothing, nested or not.
    if (layout.root == pathBelow(folder, kContents)) checkOutsideRoot(folder, shown, layout);
    if (layout.versioned && !otherVersion)
      checkFrameworkRoot(folder, shown, layout.root.substr(layout.root.rfind('/') + 1));
  }

  void problem(std::string path, std::string why) { report_.problems.push_back({std::move(path), std::move(why)}); }

  // The executable the bundle's Info.plist names (CFBundleExecutable), if
  // any; an Info.plist that is no property list is a problem.
  std::optional<std::string> executableNamed(const SealRoot& layout, const std::optional<std::string>& infoPlist) {
    if (!infoPlist) return std::nullopt;
    auto plist = readPropertyList(*infoPlist);
    if (!plist) {
      problem(pathBelow(layout.rootShown, layout.infoPlist), "is no property list macOS can read");
      return std::nullopt;
    }
    if (auto name = plist->stringAt("CFBundleExecutable"); name && !name->empty()) return std::string(*name);
    return std::nullopt;
  }

  // The bundle's main code: the executable at executablePath below the
  // root, else the detached signature in _CodeSignature.
  Signing checkMainCode(const SealRoot& layout, const std::string* executablePath, const BundleItems& items) {
    if (executablePath == nullptr) {
      return checkDetached(pathBelow(layout.root, "_CodeSignature"), pathBelow(layout.rootShown, "_CodeSignature"),
                           items, anchors_, report_.problems);
    }
    std::string shownExecutable = pathBelow(layout.rootShown, *executablePath);
    auto bytes = plainFileBytes(pathBelow(layout.root, *executablePath));
    if (!bytes) {
      problem(shownExecutable, "missing: the executable the Info.plist names (CFBundleExecutable)");
      return {};
    }
    if (!isMachO(*bytes)) return {};
    return checkCodeFile(*bytes, shownExecutable, items, anchors_, report_.problems);
  }

  // The outermost bundle's signer, seal and ticket, for its line.
  void noteOutermost(const Signing& signing, const SealRoot& layout, bool sealed) {
    report_.isSigned = signing.isSigned;
    report_.brokenSignature = signing.broken;
    report_.signer = signing.signer;
    report_.cms = signing.cms;
    report_.team = signing.team;
    report_.hardenedRuntime = signing.hardenedRuntime;
    report_.ticket = ticketStateAt(pathBelow(layout.root, "CodeResources"));
    report_.sealed = sealed;
  }

  // Nothing of a bundle with a Contents folder may lie beside it: no seal
  // covers it.
  void checkOutsideRoot(const std::string& folder, const std::string& shown, const SealRoot& layout) {
    auto names = sortedNamesIn(folder);
    if (!names) return;
    for (const std::string& name : *names) {
      if (pathBelow(folder, name) == layout.root || allowedBesideContents(name)) continue;
      problem(pathBelow(shown, name), "added beside Contents, where no seal covers it");
    }
  }

  // A framework's root, which no seal covers, holds its Versions folder
  // (the versions and the Current link) and links to the same names in the
  // current version (module.map may be a file), as macOS requires.
  void checkFrameworkRoot(const std::string& folder, const std::string& shown, const std::string& version) {
    auto names = sortedNamesIn(folder);
    if (!names) return;
    for (const std::string& name : *names) {
      std::string full = pathBelow(folder, name);
      auto status = pathStatusAt(kCurrentDirectory, full, /*followLast=*/false);
      if (!status) continue;
      if (name == "Versions" && S_ISDIR(status->st_mode)) {
        checkFrameworkVersions(folder, shown, version);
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
      problem(pathBelow(shown, name), "added beside the framework's versions, where no seal covers it");
    }
  }

  // The Versions folder of the framework at framework: the Current link,
  // the version it names, and every other version, which strict validation
  // checks as it checks the current one (errSecCSBadFrameworkVersion).
  void checkFrameworkVersions(const std::string& framework, const std::string& shown, const std::string& current) {
    const std::string folder = pathBelow(framework, "Versions");
    auto names = sortedNamesIn(folder);
    if (!names) return;
    for (const std::string& name : *names) {
      auto status = pathStatusAt(kCurrentDirectory, pathBelow(folder, name), /*followLast=*/false);
      if (!status) continue;
      if (name == "Current" && S_ISLNK(status->st_mode)) continue;
      if (name == ".DS_Store" && S_ISREG(status->st_mode)) continue;
      if (name != "Current" && S_ISDIR(status->st_mode)) {
        if (name == current) continue;
        Signing ignored;
        checkBundleAt(framework, shown, frameworkVersionRoot(framework, shown, name), ignored, false, true);
        continue;
      }
      problem(pathBelow(pathBelow(shown, "Versions"), name),
              "added beside the framework's versions, where no seal covers it");
    }
  }

  // The bundle's _CodeSignature holds only the files its signature uses:
  // the seal, and for a bundle without an executable the detached
  // signature's own; an empty CodeSignature is allowed (errSecCSUnsealedAppRoot).
  void checkSignatureFolder(const SealRoot& layout, bool detached) {
    const std::string folder = pathBelow(layout.root, "_CodeSignature");
    auto names = sortedNamesIn(folder);
    if (!names) return;
    for (const std::string& name : *names) {
      const std::string full = pathBelow(folder, name);
      auto status = pathStatusAt(kCurrentDirectory, full, /*followLast=*/false);
      if (!status) continue;
      if (S_ISREG(status->st_mode)) {
        if (name == "CodeResources" || (detached && isDetachedSignatureFile(name))) continue;
        if (name == "CodeSignature" && status->st_size == 0) continue;
      }
      problem(pathBelow(pathBelow(layout.rootShown, "_CodeSignature"), name),
              "added inside _CodeSignature, where macOS allows only the signature's own files");
    }
  }

  void checkSeal(const SealRoot& layout, const std::string& sealBytes, const std::string& executablePath) {
    const std::string sealShown = pathBelow(layout.rootShown, "_CodeSignature/CodeResources");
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
    rules_ = readSealRules(*rulesValue);
    if (rules_.invalid) {
      problem(sealShown, "its rules (rules2) are invalid: " + *rules_.invalid);
      return;
    }
    if (auto weak = weakRulesProblem(*rulesValue)) problem(sealShown, *weak);
    sealed_.clear();
    for (const auto& [path, entry] : files->entries) sealed_[path] = &entry;
    seen_.clear();
    root_ = layout.root;
    walk(layout, "", executablePath);
    if (overBound_) {
      problem(sealShown, "matching its rules against " + escapedForLine(*overBound_) +
                             " passes the bounds of this check (PCRE2's limits on steps, depth and memory)");
      overBound_.reset();
      stopped_ = false;
      return;
    }
    // Whether a missing file may be missing is the entry's to say, not
    // the rule's.
    for (const auto& [path, entry] : sealed_) {
      if (seen_.count(path) != 0) continue;
      if (entry->kind == PlistValue::Kind::Dictionary && entry->isTrue("optional")) continue;
      problem(pathBelow(layout.rootShown, path), "missing: the seal lists it");
    }
  }

  // The rule for path; a match past the bounds stops the walk.
  const SealRule* ruleFor(const std::string& path) {
    RuleMatch match = bestSealRule(rules_, path);
    if (match.overBound) {
      overBound_ = path;
      stopped_ = true;
    }
    return match.rule;
  }

  // Every entry below root's relative folder, judged by its rule.
  void walk(const SealRoot& layout, const std::string& relative, const std::string& executablePath) {
    std::string folder = pathBelow(layout.root, relative);
    auto names = sortedNamesIn(folder);
    if (!names) {
      problem(pathBelow(layout.rootShown, relative), withError("cannot be listed", names.error()));
      return;
    }
    for (const std::string& name : *names) {
      if (stopped_) return;
      std::string path = pathBelow(relative, name);
      // The signature's own files, the stapled ticket and the main
      // executable are bound by the signature, not sealed as resources;
      // the App Store's receipt is left out too.
      if (relative.empty() && (name == "_CodeSignature" || name == "CodeResources" || name == "_MASReceipt")) continue;
      if (path == executablePath) continue;
      std::string full = pathBelow(layout.root, path);
      std::string shown = pathBelow(layout.rootShown, path);
      auto status = pathStatusAt(kCurrentDirectory, full, /*followLast=*/false);
      if (!status) {
        problem(shown, withError("cannot be examined", status.error()));
        continue;
      }
      const SealRule* rule = ruleFor(path);
      if (stopped_) return;
      // An omitting rule leaves out the files it names; a folder it names
      // is entered all the same, and what lies in it judged by its own rule.
      if (rule != nullptr && rule->omit && !S_ISDIR(status->st_mode)) continue;
      // A file no rule names is no part of the seal, as macOS takes it.
      if (rule == nullptr && !S_ISDIR(status->st_mode)) continue;
      if (S_ISDIR(status->st_mode)) {
        bool nestedBundle = rule != nullptr && rule->nested && name.find('.') != std::string::npos;
        if (nestedBundle) {
          checkNestedBundle(full, shown, path);
        } else {
          walk(layout, path, executablePath);
        }
        continue;
      }
      checkItem(full, shown, path, *status, rule);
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

  void checkNestedBundle(const std::string& full, const std::string& shown, const std::string& path) {
    const PlistValue* entry = sealedEntry(path, shown);
    if (entry == nullptr) return;
    ++report_.nestedCode;
    Signing nested;
    // The nested bundle's own rules and entries; the parent's come back after.
    auto rules = std::move(rules_);
    auto sealed = std::move(sealed_);
    auto seen = std::move(seen_);
    auto root = std::move(root_);
    size_t problemsBefore = report_.problems.size();
    checkBundle(full, shown, nested, false);
    rules_ = std::move(rules);
    sealed_ = std::move(sealed);
    seen_ = std::move(seen);
    root_ = std::move(root);
    if (nestedCodeHolds(*entry, nested, shown) && report_.problems.size() == problemsBefore) ++report_.sealedFiles;
  }

  // Nested code against its entry: macOS judges it by the requirement the
  // entry records, evaluated against the code's own verified signature;
  // the code directory hash stands in for a requirement this check does
  // not evaluate.
  bool nestedCodeHolds(const PlistValue& entry, const Signing& signing, const std::string& shown) {
    auto requirement = entry.stringAt("requirement");
    if (auto identity = requirement ? identityRequirementOf(*requirement) : std::nullopt) {
      if (satisfies(signing, *identity)) return true;
      problem(shown, "nested code that does not satisfy the requirement its seal records (identifier " +
                         escapedForLine(identity->identifier) + ", team " + escapedForLine(identity->team) + ")");
      return false;
    }
    const std::set<std::string>& cdhashes = signing.cdhashes;
    const PlistValue* recorded = entry.find("cdhash");
    if (recorded == nullptr || recorded->kind != PlistValue::Kind::Data) {
      problem(shown, "nested code, but the seal records no code directory hash (cdhash) for it");
      return false;
    }
    if (cdhashes.count(recorded->bytes) == 0) {
      problem(shown, "its code directory hash differs from the one the seal records (cdhash)");
      return false;
    }
    // macOS judges nested code by the requirement its entry records.
    if (!entry.stringAt("requirement")) {
      problem(shown, "nested code, but the seal records no requirement for it");
      return false;
    }
    return true;
  }

  void checkItem(const std::string& full, const std::string& shown, const std::string& path, const struct stat& status,
                 const SealRule* rule) {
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
      } else if (auto refused = restrictedLinkProblem(outermost_, root_, full, *target)) {
        problem(shown, *refused);
      } else {
        ++report_.sealedFiles;
      }
      return;
    }
    if (!S_ISREG(status.st_mode)) {
      problem(shown, "not a file");
      return;
    }
    // Read once: nested code whole, for its pages, once its head shows
    // Mach-O; anything else hashed in pieces, so that a large one is never
    // held in memory.
    std::optional<OpenedFile> opened;
    if (entry->find("cdhash") != nullptr && rule != nullptr && rule->nested) {
      auto file = openPlainFile(full, kMachOHeadBytes);
      if (!file) {
        problem(shown, withError("cannot be read", file.error()));
        return;
      }
      if (isMachO(file->bytes, file->size)) {
        if (Status read = readRest(*file); !read) {
          problem(shown, withError("cannot be read", read.error()));
          return;
        }
        checkNestedCodeFile(file->bytes, *entry, shown);
        return;
      }
      opened = std::move(*file);
    }
    if (entry->stringAt("symlink")) {
      problem(shown, "a file, sealed as a symbolic link");
      return;
    }
    // Every hash the entry records must hold: hash (SHA-1) and hash2
    // (SHA-256); an entry that is plain data is a SHA-1 hash.
    struct Recorded {
      const PlistValue* hash;
      DigestKind kind;
    };
    const Recorded recorded[] = {
        {entry->kind == PlistValue::Kind::Data ? entry : entry->find("hash"), DigestKind::Sha1},
        {entry->find("hash2"), DigestKind::Sha256},
    };
    std::vector<DigestKind> kinds;
    std::vector<const std::string*> expected;
    for (const Recorded& each : recorded) {
      if (each.hash == nullptr || each.hash->kind != PlistValue::Kind::Data) continue;
      kinds.push_back(each.kind);
      expected.push_back(&each.hash->bytes);
    }
    if (kinds.empty()) {
      problem(shown, "the seal records no hash (hash or hash2) for it");
      return;
    }
    if (!opened) {
      auto file = openPlainFile(full, 0);
      if (!file) {
        problem(shown, withError("cannot be read", file.error()));
        return;
      }
      opened = std::move(*file);
    }
    auto digests = digestsOf(*opened, kinds);
    if (!digests) {
      problem(shown, withError("cannot be read", digests.error()));
      return;
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
      if ((*digests)[i] != *expected[i]) {
        problem(shown, "content differs from the seal");
        return;
      }
    }
    ++report_.sealedFiles;
  }

  void checkNestedCodeFile(std::string_view bytes, const PlistValue& entry, const std::string& shown) {
    ++report_.nestedCode;
    size_t problemsBefore = report_.problems.size();
    Signing signing = checkCodeFile(bytes, shown, BundleItems{}, anchors_, report_.problems);
    if (!signing.isSigned) {
      if (signing.broken.empty()) problem(shown, "nested code without a code signature");
    } else if (nestedCodeHolds(entry, signing, shown) && report_.problems.size() == problemsBefore) {
      ++report_.sealedFiles;
    }
  }

  BundleSignature& report_;
  const std::string outermost_;
  const TrustAnchors& anchors_;
  std::set<std::pair<dev_t, ino_t>> entered_;  // the seal roots being checked, outermost first
  std::string root_;                           // the root of the seal whose rules_ these are
  std::optional<std::string> overBound_;       // the path whose matching passed the bounds
  bool stopped_ = false;
  SealRules rules_;
  std::map<std::string, const PlistValue*> sealed_;
  std::set<std::string> seen_;
};
}  // namespace

BundleSignature checkBundleSignature(std::string_view bundlePath, const TrustAnchors& anchors) {
  BundleSignature report;
  std::string folder(bundlePath);
  SealCheck check(report, folder, anchors);
  Signing mainCode;
  check.checkBundle(folder, "", mainCode, true);
  return report;
}

}  // namespace harrowmint::pack
