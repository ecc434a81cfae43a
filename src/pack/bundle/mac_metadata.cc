/*
 * Sorts a bundle's extended attributes by what losing them means, and words the messages about
 * metadata that a payload cannot carry. The path tests and problem texts stand alone, while
 * AttributeSummary gathers over a walk: add() is called for each attribute met, then notes() and
 * report() turn the totals into lines. attributeKind() steers all three: add() drops the system's
 * names, notes() takes those that signing sheds, and report() takes the rest. A caller that wants
 * every recorded name told therefore needs both.
 */
#include "pack/bundle/mac_metadata.h"

#include "pack/bundle/bundle_layout.h"
#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
// How many paths a summary line names before it only counts the rest.
constexpr size_t kNamedPaths = 5;

// What an attribute that defines the app holds, in words.
std::string_view whatItHolds(std::string_view name) {
  if (name.starts_with("com.apple.cs.")) return "a code signature kept outside the Mach-O format";
  if (name == "com.apple.ResourceFork") return "a resource fork";
  // Callers pass only names of kind OfTheApp or ShedBySigning, so what is left here is
  // com.apple.FinderInfo. A name newly given either kind needs its own line above.
  return "Finder information";
}
}  // namespace

bool inMacOSFolder(std::string_view pathInBundle) {
  // The closing slash keeps out "Contents/MacOSX/a" and the folder itself. The slash put before it
  // in the search finds a nested bundle, as in "Contents/Helpers/B.app/Contents/MacOS/b", but not
  // "MyContents/MacOS/b".
  const std::string folder = std::string(kMacOS) + "/";
  return pathInBundle.starts_with(folder) || pathInBundle.find("/" + folder) != std::string_view::npos;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. A path
// that ends in "/" has an empty last component and gives false.
bool isAppleDouble(std::string_view path) { return path.substr(path.rfind('/') + 1).starts_with("._"); }

std::string codeOutsideMachOProblem(const FormatDescription& description) {
  std::string_view kind = notMachOKindName(description.kind);
  std::string what = "a file that is not Mach-O" + (kind.empty() ? std::string() : " (" + std::string(kind) + ")");
  return what +
         " in Contents/MacOS: macOS keeps the code signature of such a file in its extended attributes, which no "
         "payload carries (this machine may not even show them), so the installed app's signature will break; keep "
         "scripts in Contents/Resources (the app's own executable must be a Mach-O program)";
}

std::string appleDoubleProblem() {
  return "AppleDouble file (\"._\" metadata: the extended attributes of the file beside it, split off by a copy "
         "through a file system that keeps none); installed as a file of its own, it breaks the app's signature. "
         "Remove such files (find SOURCE.app -name '._*' -delete), and archive on the Mac with COPYFILE_DISABLE=1 "
         "so that none are made";
}

AttributeKind attributeKind(std::string_view name) {
  for (std::string_view system :
       {"com.apple.quarantine", "com.apple.provenance", "com.apple.macl", "com.apple.lastuseddate#PS"}) {
    if (name == system) return AttributeKind::System;
  }
  // Spotlight's: kMDItemWhereFroms and the like, also under the metadata prefix.
  std::string_view spotlight = name;
  // 19 is the length of the prefix: "com.apple.metadata:kMDItemWhereFroms" becomes
  // "kMDItemWhereFroms". A name under the prefix that does not go on with "kMDItem" falls through
  // and ends as Ordinary.
  if (spotlight.starts_with("com.apple.metadata:")) spotlight.remove_prefix(19);
  if (spotlight.starts_with("kMDItem")) return AttributeKind::System;
  if (name.starts_with("com.apple.cs.")) return AttributeKind::OfTheApp;
  if (name == "com.apple.ResourceFork" || name == "com.apple.FinderInfo") return AttributeKind::ShedBySigning;
  return AttributeKind::Ordinary;
}

void AttributeSummary::add(std::string_view name, const std::string& shownPath) {
  if (attributeKind(name) == AttributeKind::System) return;
  // A name enters order_ only when it is new to seen_, so both hold the same names, which the at()
  // lookups in notes() and report() rely on.
  auto [at, added] = seen_.try_emplace(std::string(name));
  if (added) order_.emplace_back(name);
  // The count before the increment is compared, so paths one to five are kept and the sixth is
  // only counted. Paths are escaped here, so countedOn() joins them as they are.
  if (at->second.count++ < kNamedPaths) at->second.named.push_back(escapedForLine(shownPath));
}

namespace {
// "extended attribute <name> on 3 entries (A.app/x, A.app/y, A.app/z)".
std::string countedOn(const std::string& name, size_t count, const std::vector<std::string>& named) {
  std::string paths;
  for (size_t i = 0; i < named.size(); ++i) paths += (i == 0 ? "" : ", ") + named[i];
  // With 7 entries and 5 kept paths this adds " and 2 more".
  if (count > named.size()) paths += " and " + std::to_string(count - named.size()) + " more";
  return "extended attribute " + escapedForLine(name) + " on " + std::to_string(count) +
         (count == 1 ? " entry" : " entries") + " (" + paths + ")";
}
}  // namespace

std::vector<std::string> AttributeSummary::notes() const {
  std::vector<std::string> lines;
  for (const std::string& name : order_) {
    if (attributeKind(name) != AttributeKind::ShedBySigning) continue;
    const Seen& seen = seen_.at(name);
    lines.push_back("not carried: " + countedOn(name, seen.count, seen.named) + ", " + std::string(whatItHolds(name)) +
                    ", which codesign refuses in signed code: the app as signed had none, and a first start "
                    "gives it back as signed");
  }
  return lines;
}

void AttributeSummary::report(Diagnostics& diagnostics) const {
  for (const std::string& name : order_) {
    if (attributeKind(name) == AttributeKind::ShedBySigning) continue;
    const Seen& seen = seen_.at(name);
    bool one = seen.count == 1;
    std::string message = countedOn(name, seen.count, seen.named) +
                          ", which the archive does not carry: a first start makes " + (one ? "it" : "them") +
                          " without it";
    if (attributeKind(name) == AttributeKind::OfTheApp) {
      diagnostics.strictly(message + "; it holds " + std::string(whatItHolds(name)) +
                           ", part of what the app is, so the installed app will not be the one that was signed");
    } else {
      diagnostics.warn(message);
    }
  }
}

}  // namespace harrowmint::pack
