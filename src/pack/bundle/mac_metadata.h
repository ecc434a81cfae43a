#pragma once

// What a Mac keeps of an app outside its files' bytes, which no payload
// carries: extended attributes, and with them the code signature of every
// file in Contents/MacOS that is not Mach-O (a script). The rules, worded
// once for pack, which walks SOURCE, and for verify, which reads an archive.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/macho/macho_format.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// Whether a path inside a bundle lies in a folder that holds programs: the
// app's own Contents/MacOS or a nested bundle's, at any depth below it.
bool inMacOSFolder(std::string_view pathInBundle);

// Whether the last component of path is an AppleDouble file ("._<name>"),
// the extended attributes of <name> as a copy through a file system without
// them keeps them.
bool isAppleDouble(std::string_view path);

// The problem with a regular file in a Contents/MacOS folder whose format is
// described as not Mach-O: its code signature lives in extended
// attributes, whatever this machine shows of them. The text follows the
// file's shown path and ": ".
std::string codeOutsideMachOProblem(const FormatDescription& description);

// The problem with an AppleDouble file, following its shown path and ": ".
std::string appleDoubleProblem();

// What an extended attribute is to a first start.
enum class AttributeKind {
  System,    // added by macOS everywhere (quarantine, provenance, Spotlight, ...): nothing to say
  Ordinary,  // lost by the archive, which is said
  OfTheApp,  // lost, and it changes what the app is: a code signature kept outside the Mach-O format
  // Not carried, as signing would have it: codesign refuses code that
  // carries a resource fork or Finder information, so the app as signed had
  // none, and a first start gives it back as signed.
  ShedBySigning,
};
AttributeKind attributeKind(std::string_view name);

// The extended attributes of a walk's entries, summed up in one line per
// attribute name with its count and the first paths, in the order the names
// were first met; the system's own are passed over.
class AttributeSummary {
 public:
  void add(std::string_view name, const std::string& shownPath);
  // One warning per name; under --strict, those of AttributeKind::OfTheApp
  // are refusals (Diagnostics::strictly). Those of AttributeKind::ShedBySigning
  // are no problem: notes() words them.
  void report(Diagnostics& diagnostics) const;
  // One line per name of AttributeKind::ShedBySigning, saying that it is not
  // carried and why that gives the app back as signed.
  std::vector<std::string> notes() const;

 private:
  struct Seen {
    size_t count = 0;
    std::vector<std::string> named;
  };
  std::vector<std::string> order_;
  std::map<std::string, Seen> seen_;
};

}  // namespace harrowmint::pack
