#include "pack/bundle/case_collisions.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
std::string foldedAscii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// name through utf8proc with options; nullopt when it is no well-formed UTF-8.
std::optional<std::string> mapped(std::string_view name, utf8proc_option_t options) {
  if (!isWellFormedUtf8(name)) return std::nullopt;
  utf8proc_uint8_t* result = nullptr;
  utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                         static_cast<utf8proc_ssize_t>(name.size()), &result, options);
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(result), static_cast<size_t>(length));
  std::free(result);
  return text;
}

// Whether the three bytes at text[at] encode a character that HFS+ leaves
// out of names it compares: U+200C-200F, U+202A-202E, U+206A-206F, U+FEFF.
bool hfsIgnoredAt(std::string_view text, size_t at) {
  if (at + 3 > text.size()) return false;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  if (byte(0) == 0xef) return byte(1) == 0xbb && byte(2) == 0xbf;
  if (byte(0) != 0xe2) return false;
  if (byte(1) == 0x80) return (byte(2) >= 0x8c && byte(2) <= 0x8f) || (byte(2) >= 0xaa && byte(2) <= 0xae);
  return byte(1) == 0x81 && byte(2) >= 0xaa && byte(2) <= 0xaf;
}

// name (well-formed UTF-8, in which 0xe2 and 0xef only lead a character)
// without the characters HFS+ ignores.
std::string withoutHfsIgnored(std::string_view name) {
  std::string kept;
  for (size_t at = 0; at < name.size(); ++at) {
    if (hfsIgnoredAt(name, at)) {
      at += 2;
    } else {
      kept += name[at];
    }
  }
  return kept;
}

// The kind of a group that folds to one name: names apart only by what HFS+
// ignores, when those characters are in any of them; else one name in two
// forms when decomposition alone makes its names equal, one name in two
// cases when case folding alone does.
CollisionKind kindOf(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (isWellFormedUtf8(name) && withoutHfsIgnored(name) != name) return CollisionKind::IgnoredCharacters;
  }
  std::set<std::string> decomposed, folded;
  for (const std::string& name : names) {
    decomposed.insert(mapped(name, UTF8PROC_DECOMPOSE).value_or(name));
    folded.insert(mapped(name, UTF8PROC_CASEFOLD).value_or(foldedAscii(name)));
  }
  if (decomposed.size() == 1) return CollisionKind::UnicodeForm;
  if (folded.size() == 1) return CollisionKind::Case;
  return CollisionKind::CaseAndForm;
}
}  // namespace

std::string nameAsMade(std::string_view name) {
  std::string made;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (!made.empty()) made += '/';
    made += component;
  }
  return made;
}

std::string foldedAsVolumes(std::string_view name) {
  // Folding can turn a combining mark into a letter (U+0345, the iota
  // subscript, folds to U+03B9), so the marks are put in canonical order
  // before it: decompose, fold, decompose again.
  auto decomposed = mapped(name, UTF8PROC_DECOMPOSE);
  if (!decomposed) return foldedAscii(name);
  return mapped(withoutHfsIgnored(*decomposed), static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD))
      .value_or(foldedAscii(name));
}

std::string describeCollision(const CaseCollision& collision, bool withFolder) {
  std::string text;
  const std::vector<std::string>& names = collision.names;
  for (size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
    std::string name = withFolder && !collision.folder.empty() ? collision.folder + "/" + names[i] : names[i];
    text += collision.kind == CollisionKind::Case ? escapedForLine(name) : escapedToAscii(name);
  }
  switch (collision.kind) {
    case CollisionKind::Case:
      return text +
             " differ only in case; on the default macOS volume, which ignores case, a first start makes one "
             "over the other and a file is lost";
    case CollisionKind::UnicodeForm:
      return text +
             " are one name in two Unicode forms (composed and decomposed); on the default macOS volume, "
             "which does not tell them apart, a first start makes one over the other and a file is lost";
    case CollisionKind::IgnoredCharacters:
      return text +
             " differ only in characters that Mac OS Extended (HFS+) volumes leave out of names (U+200C-200F, "
             "U+202A-202E, U+206A-206F, U+FEFF), case or Unicode form; on such a volume a first start makes one "
             "over the other and a file is lost";
    case CollisionKind::CaseAndForm:
      return text +
             " differ only in case and Unicode form; on the default macOS volume, which ignores both, a "
             "first start makes one over the other and a file is lost";
  }
  return text;
}

std::vector<CaseCollision> caseCollisionsIn(std::string_view folder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::map<std::string, std::vector<std::string>> byFolded;
  for (const std::string& name : names) byFolded[foldedAsVolumes(name)].push_back(name);
  std::vector<CaseCollision> collisions;
  for (auto& [folded, group] : byFolded) {
    if (group.size() > 1) {
      CollisionKind kind = kindOf(group);
      collisions.push_back({std::string(folder), std::move(group), kind});
    }
  }
  std::sort(collisions.begin(), collisions.end(),
            [](const CaseCollision& a, const CaseCollision& b) { return a.names.front() < b.names.front(); });
  return collisions;
}

std::vector<CaseCollision> caseCollisionsInPaths(const std::vector<std::string>& paths) {
  std::map<std::string, std::set<std::string>> entries;  // folder -> names in it
  for (const std::string& given : paths) {
    std::string made = nameAsMade(given);
    std::string_view path = made;
    // Every folder on the way is an entry of the folder above it.
    for (size_t at = 0; !path.empty();) {
      size_t slash = path.find('/', at);
      std::string_view folder = path.substr(0, at == 0 ? 0 : at - 1);
      std::string_view name = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
      entries[std::string(folder)].insert(std::string(name));
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
  }
  std::vector<CaseCollision> collisions;
  for (const auto& [folder, names] : entries) {
    for (CaseCollision& found : caseCollisionsIn(folder, {names.begin(), names.end()})) {
      collisions.push_back(std::move(found));
    }
  }
  return collisions;
}

}  // namespace harrowmint::pack
