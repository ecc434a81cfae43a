/*
 * Collects names under their device and inode, then turns each group of two or more into one
 * warning. report reads what note has stored and changes nothing, so it belongs after the last
 * note.
 */
#include "pack/source/hard_link_notes.h"

#include <algorithm>
#include <string_view>

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
std::string joinedNames(const std::vector<std::string>& names, std::string_view last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // With " and " as last, three names come out as "a, b and c", and two as "a and b".
    text += i == 0 ? "" : (i + 1 == names.size() ? std::string(last) : std::string(", "));
    text += escapedForLine(names[i]);
  }
  return text;
}
}  // namespace

void HardLinkNotes::note(dev_t device, ino_t inode, size_t place, const std::string& shownPath, uint64_t size) {
  Names& names = files_[{device, inode}];
  if (names.paths.empty()) names.first = place;
  names.paths.push_back(shownPath);
  names.size = size;
}

void HardLinkNotes::report(Diagnostics& diagnostics) const {
  std::vector<const Names*> groups;
  for (const auto& [file, names] : files_) {
    if (names.paths.size() > 1) groups.push_back(&names);
  }
  // The map is ordered by device and inode numbers, which say nothing of the walk, so the groups
  // are sorted again by first place.
  std::sort(groups.begin(), groups.end(), [](const Names* a, const Names* b) { return a->first < b->first; });
  for (const Names* group : groups) {
    diagnostics.warn(joinedNames(group->paths, " and ") + ": hard links to one file of " + std::to_string(group->size) +
                     " bytes; the archive holds each as a copy of its own, so a "
                     "first start makes " +
                     std::to_string(group->paths.size()) + " separate files");
  }
}

}  // namespace harrowmint::pack
