/*
 * Walks a bundle from its seal root and builds the XML property list that records what it finds.
 * SealWriter loads two rule tables, then write() lets walk() go through the folders: ordinary
 * files are hashed, links keep their target, and nested code is recorded by the identity that
 * nestedIdentityOf reads. Results gather in files_, files2_ and written_, which write() moves out,
 * so a writer serves one call. An item that cannot be sealed is noted in refused while the walk
 * goes on; the XML is made regardless, so callers must look at refused.
 */
#include "pack/signing/seal_writer.h"

#include <sys/stat.h>

#include <array>
#include <map>

#include "launcher/base/file_calls.h"
#include "pack/bundle/property_list.h"
#include "pack/macho/code_signature.h"
#include "pack/macho/digest.h"
#include "pack/seal/seal_files.h"
#include "pack/seal/seal_root.h"
#include "pack/seal/seal_rules.h"
#include "pack/seal/signed_code.h"
#include "pack/signing/macho_signature_space.h"
#include "pack/signing/property_list_writer.h"
#include "pack/signing/requirement_compiler.h"

namespace harrowmint::pack {

namespace {
constexpr int kMaxDepth = 64;

// A rule of codesign's default seal for a macOS app.
struct DefaultRule {
  const char* pattern;
  // Zero also drops the flags, since rulesPlist then writes a bare true. A rule with omit,
  // optional or nested set needs another weight.
  double weight;  // 0: the rule is plain true
  bool omit;
  bool optional;
  bool nested;
};

constexpr DefaultRule kRules[] = {
    {"^Resources/", 0, false, false, false},
    {"^Resources/.*\\.lproj/", 1000, false, true, false},
    {"^Resources/.*\\.lproj/locversion.plist$", 1100, true, false, false},
    {"^Resources/Base\\.lproj/", 1010, false, false, false},
    {"^version.plist$", 0, false, false, false},
};

// Several patterns can match one path, and in codesign's scheme the heaviest wins. Info.plist at
// the root matches "^.*", "^[^/]+$" (10, nested) and its own rule (20, omit), and so is left out.
constexpr DefaultRule kRules2[] = {
    {".*\\.dSYM($|/)", 11, false, false, false},
    {"^(.*/)?\\.DS_Store$", 2000, true, false, false},
    {"^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
     "(Automator|Spotlight|LoginItems))/",
     10, false, false, true},
    {"^.*", 0, false, false, false},
    {"^Info\\.plist$", 20, true, false, false},
    {"^PkgInfo$", 20, true, false, false},
    {"^Resources/", 20, false, false, false},
    {"^Resources/.*\\.lproj/", 1000, false, true, false},
    {"^Resources/.*\\.lproj/locversion.plist$", 1100, true, false, false},
    {"^Resources/Base\\.lproj/", 1010, false, false, false},
    {"^[^/]+$", 10, false, false, true},
    {"^embedded\\.provisionprofile$", 20, false, false, false},
    {"^version\\.plist$", 20, false, false, false},
};

// The constructor feeds this same property list to readSealRules and write() puts it in the seal,
// so the rules applied and the rules stated cannot drift apart.
template <size_t N>
PlistValue rulesPlist(const DefaultRule (&rules)[N]) {
  std::vector<PlistEntry> entries;
  for (const DefaultRule& rule : rules) {
    if (rule.weight == 0) {
      entries.push_back({rule.pattern, plistBoolean(true)});
      continue;
    }
    std::vector<PlistEntry> fields;
    if (rule.omit) fields.push_back({"omit", plistBoolean(true)});
    if (rule.optional) fields.push_back({"optional", plistBoolean(true)});
    if (rule.nested) fields.push_back({"nested", plistBoolean(true)});
    fields.push_back({"weight", plistReal(rule.weight)});
    entries.push_back({rule.pattern, plistDictionary(std::move(fields))});
  }
  return plistDictionary(std::move(entries));
}

// The cdhash and designated requirement of signed code: its first slice's
// primary code directory, as codesign records nested code.
struct NestedIdentity {
  std::string cdhash;
  std::string requirement;
};

// Gives nullopt when slicesToSign yields no slice list, when the first slice has no signature, or
// when that signature holds no code directory.
std::optional<NestedIdentity> nestedIdentityOf(std::string_view file) {
  auto listed = slicesToSign(file);
  if (!std::holds_alternative<SliceList>(listed)) return std::nullopt;
  SliceSignature signature = readSliceSignature(std::get<SliceList>(listed).slices.front().bytes);
  if (!signature.present || signature.blobs.directories.empty()) return std::nullopt;
  NestedIdentity identity;
  identity.cdhash = signature.blobs.directories.front().cdhash();
  std::optional<std::string> text;
  if (signature.blobs.requirements) text = designatedRequirementText(*signature.blobs.requirements);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : identity.cdhash) hex += std::string{kHex[c >> 4], kHex[c & 15]};
  // Code without a designated requirement that can be put into text is tied to its exact hash
  // instead: the bytes 0f a1 would be written as cdhash H"0fa1".
  identity.requirement = text ? *text : "cdhash H\"" + hex + "\"";
  return identity;
}

class SealWriter {
 public:
  SealWriter(const std::string& folder, const std::string& mainExecutable, const TrustAnchors& anchors)
      : root_(sealRootOf(folder, "")), mainExecutable_(mainExecutable), anchors_(anchors) {
    rules1_ = readSealRules(rulesPlist(kRules));
    rules2_ = readSealRules(rulesPlist(kRules2));
  }

  WrittenSeal write() {
    // The walk has to finish before files_ and files2_ are moved from.
    walk("", 0);
    std::vector<PlistEntry> top;
    top.push_back({"files", plistDictionary(std::move(files_))});
    top.push_back({"files2", plistDictionary(std::move(files2_))});
    top.push_back({"rules", rulesPlist(kRules)});
    top.push_back({"rules2", rulesPlist(kRules2)});
    written_.codeResources = propertyListXml(plistDictionary(std::move(top)));
    // A member is not moved on return by itself; without std::move the whole XML text would be
    // copied.
    return std::move(written_);
  }

 private:
  // Takes a path relative to the seal root and puts the shown root in front of it. It records and
  // returns, so one run can report several refusals.
  void refuse(const std::string& path, std::string why) {
    written_.refused.push_back({pathBelow(shownRoot(), path), std::move(why)});
  }
  std::string shownRoot() const { return root_.rootShown; }

  // relative is empty for the root and has no leading slash below it, which is the form the
  // patterns starting with ^ are written for.
  void walk(const std::string& relative, int depth) {
    if (depth > kMaxDepth) return;
    // Sorted names keep the order of the entries independent of the order in which the file system
    // lists them.
    auto names = sortedNamesIn(pathBelow(root_.root, relative));
    if (!names) {
      refuse(relative, withError("cannot be listed", names.error()));
      return;
    }
    for (const std::string& name : *names) {
      std::string path = relative.empty() ? name : relative + "/" + name;
      // These names are skipped at the root alone; a file called CodeResources inside Resources is
      // sealed like its neighbours.
      if (relative.empty() && (name == "_CodeSignature" || name == "CodeResources")) continue;
      if (path == mainExecutable_) continue;
      std::string full = pathBelow(root_.root, path);
      // The link itself is examined, not its target, so a link to a folder goes to sealItem and is
      // not walked. This also keeps a cycle of links from looping.
      auto status = pathStatusAt(kCurrentDirectory, full, /*followLast=*/false);
      if (!status) {
        refuse(path, withError("cannot be examined", status.error()));
        continue;
      }
      const SealRule* rule = bestSealRule(rules2_, path).rule;
      // omit does not stop at folders: a folder is still handled below, and the items found by
      // walking it are judged by their own paths.
      if (rule != nullptr && rule->omit && !S_ISDIR(status->st_mode)) continue;
      if (S_ISDIR(status->st_mode)) {
        // Under a nested rule, a dot in the name marks a folder as a bundle.
        // Frameworks/Foo.framework is sealed as a whole, while Frameworks itself, matched by
        // "^[^/]+$", has no dot and is walked.
        if (rule != nullptr && rule->nested && name.find('.') != std::string::npos) {
          sealNestedBundle(full, path);
        } else {
          walk(path, depth + 1);
        }
        continue;
      }
      sealItem(full, path, *status, rule);
    }
  }

  void sealItem(const std::string& full, const std::string& path, const struct stat& status, const SealRule* rule) {
    // Links must be taken before the regular-file test, which would refuse them. They are listed
    // in files2 and get no entry in files.
    if (S_ISLNK(status.st_mode)) {
      std::array<char, 4096> buffer{};
      auto target = readLinkAt(kCurrentDirectory, full, buffer);
      if (!target) return refuse(path, withError("cannot be read", target.error()));
      files2_.push_back({path, plistDictionary({{"symlink", plistString(std::string(*target))}})});
      ++written_.files;
      return;
    }
    if (!S_ISREG(status.st_mode)) return refuse(path, "is not a regular file, a folder or a link");
    auto bytes = plainFileBytes(full);
    if (!bytes) return refuse(path, "cannot be read");
    // Both conditions are needed: a script in MacOS falls under a nested rule but is hashed as an
    // ordinary file, and so is a Mach-O file in Resources, whose rule is not nested.
    if (rule != nullptr && rule->nested && isMachO(*bytes))
      return sealNestedCode(*bytes, path, pathBelow(shownRoot(), path));
    bool optional = rule != nullptr && rule->optional;
    std::vector<PlistEntry> entry{{"hash2", plistData(digestOf(DigestKind::Sha256, *bytes))}};
    if (optional) entry.push_back({"optional", plistBoolean(true)});
    files2_.push_back({path, plistDictionary(std::move(entry))});
    ++written_.files;
    // The old format covers what its own rules name, by SHA-1.
    const SealRule* old = bestSealRule(rules1_, path).rule;
    // Frameworks/data.txt matches none of the old patterns and so gets no SHA-1 entry. An optional
    // file needs a dictionary to carry its flag; otherwise the entry is the bare hash.
    if (old != nullptr && !old->omit) {
      PlistValue hash = plistData(digestOf(DigestKind::Sha1, *bytes));
      if (old->optional) {
        files_.push_back({path, plistDictionary({{"hash", hash}, {"optional", plistBoolean(true)}})});
      } else {
        files_.push_back({path, hash});
      }
    }
  }

  // Nested code: its signature must hold and be a certificate's.
  void sealNestedCode(std::string_view bytes, const std::string& path, const std::string& shownPath) {
    // This local refuse hides the member of the same name: shownPath already carries the shown
    // root, and the member would put it in front a second time.
    auto refuse = [&](const std::string&, std::string why) { written_.refused.push_back({shownPath, std::move(why)}); };
    std::vector<SealProblem> problems;
    Signing signing = checkCodeFile(bytes, shownPath, {}, anchors_, problems);
    // Tested before the problems, so that unsigned code gets the advice to sign it and not the
    // first problem of the check.
    if (!signing.isSigned) return refuse(shownPath, "nested code without a code signature: sign it first");
    if (!problems.empty())
      return refuse(shownPath, "nested code whose signature does not hold: " + problems.front().why);
    // front() needs an entry, so this relies on failures being non-empty whenever holds() is
    // false.
    if (signing.cms && !signing.cms->holds())
      return refuse(shownPath, "nested code whose signature does not hold: " + signing.cms->failures.front());
    // An ad hoc signature can be intact and pass the tests above, so the kind of signer is tested
    // on its own.
    if (signing.signer != Signer::Certificate)
      return refuse(shownPath, "nested code signed ad hoc: sign it with a Developer ID identity first");
    auto identity = nestedIdentityOf(bytes);
    if (!identity) return refuse(shownPath, "nested code whose signature does not read");
    files2_.push_back({path, plistDictionary({{"cdhash", plistData(identity->cdhash)},
                                              {"requirement", plistString(identity->requirement)}})});
    ++written_.files;
  }

  // Seals a nested bundle as one entry under the folder's own path. walk() does not descend into
  // it, so the files inside are not listed and written_.files grows by one.
  void sealNestedBundle(const std::string& full, const std::string& path) {
    BundleSignature signature = checkBundleSignature(full, anchors_);
    if (!signature.isSigned) return refuse(path, "nested code without a code signature: sign it first");
    if (!signature.problems.empty())
      return refuse(path, "nested code whose signature does not hold: " + signature.problems.front().path + ": " +
                              signature.problems.front().why);
    if (signature.signer != Signer::Certificate)
      return refuse(path, "nested code signed ad hoc: sign it with a Developer ID identity first");
    // The bundle is identified by its main executable, so its own Info.plist must be read first to
    // learn that file's name.
    SealRoot nested = sealRootOf(full, path);
    auto info = plainFileBytes(pathBelow(nested.root, nested.infoPlist));
    // From here each step depends on the one before: an Info.plist that is missing, does not parse
    // or has no CFBundleExecutable leaves executable empty, then code and identity, and the one
    // refusal below covers these cases.
    auto plist = info ? readPropertyList(*info) : Result<PlistValue>(Failure{ErrorName::InvalidArgument});
    std::string executable;
    if (plist) {
      if (auto text = plist->stringAt("CFBundleExecutable")) executable = *text;
    }
    auto code = !executable.empty() ? plainFileBytes(pathBelow(nested.root, nested.executableFolder + executable))
                                    : std::nullopt;
    auto identity = code ? nestedIdentityOf(*code) : std::nullopt;
    if (!identity) return refuse(path, "nested code whose main executable cannot be read");
    files2_.push_back({path, plistDictionary({{"cdhash", plistData(identity->cdhash)},
                                              {"requirement", plistString(identity->requirement)}})});
    ++written_.files;
  }

  SealRoot root_;
  std::string mainExecutable_;
  // Held by reference, so the caller's anchors must outlive the writer; writeSeal creates and uses
  // the writer within one statement.
  const TrustAnchors& anchors_;
  SealRules rules1_;
  SealRules rules2_;
  std::vector<PlistEntry> files_;
  std::vector<PlistEntry> files2_;
  WrittenSeal written_;
};
}  // namespace

WrittenSeal writeSeal(const std::string& folder, const std::string& mainExecutable, const TrustAnchors& anchors) {
  return SealWriter(folder, mainExecutable, anchors).write();
}

}  // namespace harrowmint::pack
