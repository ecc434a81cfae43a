/*
 * Follows symbolic links through the list of walked entries, by path text alone and without
 * touching the disk. noteCopiedAndDanglingLinks goes over the entries once, warning at once of a
 * framework with a copied folder, and asks linkResolvesInTree about each link. The links that fail
 * are gathered for a single warning at the end. Both functions look entries up by relativePath.
 */
#include "pack/source/link_notes.h"

#include <deque>
#include <map>

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
constexpr int kMostLinksFollowed = 40;  // MAXSYMLINKS
constexpr size_t kNamedPaths = 5;

// The non-empty, non-"." components of path, in order.
std::deque<std::string> componentsOf(std::string_view path) {
  // Each round cuts one component off the front, so "a//./b/" gives "a" and "b"; ".." is kept for
  // the caller to apply.
  std::deque<std::string> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

std::string shownPath(std::string_view shownRoot, std::string_view relative) {
  if (shownRoot.empty()) return escapedForLine(relative);
  return escapedForLine(std::string(shownRoot) + "/" + std::string(relative));
}
}  // namespace

bool linkResolvesInTree(const std::vector<SourceEntry>& entries, std::string_view linkPath, std::string_view target) {
  // The keys are views into entries, so the map holds only while entries stays unchanged.
  std::map<std::string_view, const SourceEntry*> byPath;
  for (const SourceEntry& entry : entries) byPath[entry.relativePath] = &entry;
  std::deque<std::string> linkFolder = componentsOf(linkPath);
  if (!linkFolder.empty()) linkFolder.pop_back();
  std::vector<std::string> at(linkFolder.begin(), linkFolder.end());
  if (target.starts_with('/')) return true;
  std::deque<std::string> pending = componentsOf(target);
  // at is the path reached so far and pending what is still to be applied. For a link "F/R" to
  // "Versions/Current/R", where "F/Versions/Current" links to "A", at starts as F; Current is then
  // replaced by A, and the walk ends at "F/Versions/A/R".
  for (int followed = 0; !pending.empty();) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    // Links met earlier have already been replaced by their targets, so this climbs from where a
    // link led, not from where it stands.
    if (part == "..") {
      if (at.empty()) return true;  // leaves the bundle: not judged here
      at.pop_back();
      continue;
    }
    at.push_back(part);
    auto found = byPath.find(joined(at));
    if (found == byPath.end()) return false;
    if (found->second->kind != TarEntryKind::SymbolicLink) continue;
    // Ends cycles: a link to itself would refill pending forever, but the 41st link met counts as
    // unresolved.
    if (++followed > kMostLinksFollowed) return false;
    const std::string& next = found->second->linkTarget;
    if (next.starts_with('/')) return true;
    // A relative target starts from the folder holding the link, so the link's own name comes off
    // before the target's components go in front of the rest.
    at.pop_back();
    std::deque<std::string> more = componentsOf(next);
    pending.insert(pending.begin(), more.begin(), more.end());
  }
  return true;
}

void noteCopiedAndDanglingLinks(const std::vector<SourceEntry>& entries, std::string_view shownRoot,
                                Diagnostics& diagnostics) {
  std::map<std::string_view, const SourceEntry*> byPath;
  for (const SourceEntry& entry : entries) byPath[entry.relativePath] = &entry;
  std::vector<std::string> dangling;
  for (const SourceEntry& entry : entries) {
    std::string_view path = entry.relativePath;
    if (entry.kind == TarEntryKind::Directory && path.ends_with(".framework")) {
      auto current = byPath.find(std::string(path) + "/Versions/Current");
      // A framework with no Versions/Current entry gets no warning.
      if (current != byPath.end() && current->second->kind == TarEntryKind::Directory) {
        diagnostics.warn(shownPath(shownRoot, path) +
                         ": its Versions/Current is a folder, not a symbolic link, as a copy that follows links "
                         "(cp -rL, some archivers and file shares) leaves it; macOS takes it for a broken framework. "
                         "Copy the app with its links kept (cp -R, ditto, tar)");
      }
    }
    if (entry.kind == TarEntryKind::SymbolicLink && !linkResolvesInTree(entries, path, entry.linkTarget)) {
      dangling.push_back(shownPath(shownRoot, path) + " -> " + escapedForLine(entry.linkTarget));
    }
  }
  if (dangling.empty()) return;
  std::string named;
  // With seven dangling links, five are named and " and 2 more" follows.
  for (size_t i = 0; i < dangling.size() && i < kNamedPaths; ++i) named += (i == 0 ? "" : ", ") + dangling[i];
  if (dangling.size() > kNamedPaths) named += " and " + std::to_string(dangling.size() - kNamedPaths) + " more";
  diagnostics.warn(std::to_string(dangling.size()) + " symbolic link" + (dangling.size() == 1 ? "" : "s") +
                   " pointing at nothing in the app (" + named +
                   "): a first start makes them as they are, dangling; a copy that lost their targets leaves "
                   "such links");
}

}  // namespace harrowmint::pack
