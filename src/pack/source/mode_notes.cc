#include "pack/source/mode_notes.h"

#include <sys/stat.h>

#include <cstdio>

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
// How many entries a mode warning names before it only counts the rest.
constexpr size_t kNamedPerWarning = 5;
}  // namespace

void ModeNotes::Kind::add(const std::string& shownPath, mode_t mode) {
  if (count++ >= kNamedPerWarning) return;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
  named.push_back(escapedForLine(shownPath) + " (" + digits + ")");
}

void ModeNotes::Kind::report(Diagnostics& diagnostics) const {
  if (count == 0) return;
  std::string message = what + " " + std::to_string(count) + (count == 1 ? " entry" : " entries") + ": " + why + ": ";
  for (size_t i = 0; i < named.size(); ++i) message += (i == 0 ? "" : ", ") + named[i];
  if (count > named.size()) message += " and " + std::to_string(count - named.size()) + " more";
  diagnostics.warn(message);
}

// The tar keeps the permission bits only; a first start makes every folder
// 0755 and creates files, both under the user's umask.
void ModeNotes::note(const std::string& shownPath, mode_t mode) {
  if (mode & 07000) specialBits_.add(shownPath, mode);
  if (S_ISDIR(mode) && (mode & 0777) != 0755) folderModes_.add(shownPath, mode);
  if (S_ISREG(mode) && (mode & 0022)) groupWrite_.add(shownPath, mode);
}

void ModeNotes::report(Diagnostics& diagnostics) const {
  specialBits_.report(diagnostics);
  folderModes_.report(diagnostics);
  groupWrite_.report(diagnostics);
}

}  // namespace harrowmint::pack
