/*
 * Groups names under a lowercase key and keeps the groups of two or more. Whole paths are first
 * split into folder and name pairs, and the same grouping then runs folder by folder.
 */
#include "pack/case_collisions.h"

#include <algorithm>
#include <map>
#include <set>

namespace harrowmint::pack {

namespace {
// The locale plays no part, and the bytes of multibyte UTF-8 characters pass unchanged.
std::string foldedAscii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}
}  // namespace

std::vector<CaseCollision> caseCollisionsIn(std::string_view folder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  // unique drops only neighbours, hence the sort before it; a name given twice would otherwise
  // collide with itself.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::map<std::string, std::vector<std::string>> byFolded;
  for (const std::string& name : names) byFolded[foldedAscii(name)].push_back(name);
  std::vector<CaseCollision> collisions;
  for (auto& [folded, group] : byFolded) {
    if (group.size() > 1) collisions.push_back({std::string(folder), std::move(group)});
  }
  // The map is ordered by folded name, which can differ: "_x" comes before "b" there, but "B"
  // sorts before "_X".
  std::sort(collisions.begin(), collisions.end(),
            [](const CaseCollision& a, const CaseCollision& b) { return a.names.front() < b.names.front(); });
  return collisions;
}

std::vector<CaseCollision> caseCollisionsInPaths(const std::vector<std::string>& paths) {
  std::map<std::string, std::set<std::string>> entries;  // folder -> names in it
  for (std::string_view path : paths) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Every folder on the way is an entry of the folder above it.
    for (size_t at = 0; !path.empty();) {
      // "a/b/c" gives "a" in "", then at = 2 gives "b" in "a", and at = 4 gives "c" in "a/b".
      size_t slash = path.find('/', at);
      std::string_view folder = path.substr(0, at == 0 ? 0 : at - 1);
      std::string_view name = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
      if (!name.empty()) entries[std::string(folder)].insert(std::string(name));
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
