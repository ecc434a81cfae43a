#pragma once

// The default macOS volumes (APFS and HFS+, both ignoring case) take names
// for one that differ only in case or in the Unicode form of their letters
// (é composed, or e and a combining accent): of two such names in one
// folder, a first start makes the second over the first, and a file is
// lost. These find such names before a bundle ships, on the names as the
// launcher makes them.

#include <string>
#include <string_view>
#include <vector>

namespace harrowmint::pack {

// An archive name as the launcher makes it below its workspace: empty and
// "." components dropped, a trailing "/" with them ("A.app/./x//y/" is
// "A.app/x/y"). ".." is kept; the launcher refuses it anyway.
std::string nameAsMade(std::string_view name);

// The form in which those volumes compare a name: Apple's canonical caseless
// form (canonical decomposition, Unicode case folding, decomposition again,
// through utf8proc), without the characters HFS+ leaves out of names
// (U+200C-200F, U+202A-202E, U+206A-206F, U+FEFF). A name that is not well-formed UTF-8,
// which those volumes refuse anyway, folds only its ASCII letters.
std::string foldedAsVolumes(std::string_view name);

// How the names of a collision differ.
enum class CollisionKind {
  Case,               // only in case: "Read", "read"
  UnicodeForm,        // only in the Unicode form: "café" composed and decomposed
  CaseAndForm,        // in both: "Été" composed, "été" decomposed
  IgnoredCharacters,  // in characters HFS+ ignores (and maybe case or form): "a\u200Db", "ab"
};

// Names, each at most once, that such a volume takes for one, all in one folder.
struct CaseCollision {
  std::string folder;              // "" for the top; no trailing "/"
  std::vector<std::string> names;  // two or more, sorted byte for byte
  CollisionKind kind = CollisionKind::Case;
};

// What is wrong with collision, for a message: its names (with the folder
// before each when withFolder), how they differ and what a first start does
// with them: "Read and read differ only in case; on the default macOS
// volume, which ignores case, a first start makes one over the other and a
// file is lost". Names that differ only in their Unicode form are shown with
// their bytes above 0x7F as "\xHH", so that they do not look alike.
std::string describeCollision(const CaseCollision& collision, bool withFolder);

// The groups among names (the entries of one folder, each at most once), in
// the order of their first name, sorted byte for byte, compared as
// foldedAsVolumes compares them.
std::vector<CaseCollision> caseCollisionsIn(std::string_view folder, std::vector<std::string> names);

// The groups among the paths of an archive ("a/b/", "a/./b/c"; each taken as
// nameAsMade gives it), each path's folders counted as entries of their own,
// so that "A.app/Res/x" and "A.app/res/y" collide as "Res" and "res" in
// "A.app". Ordered by folder, then as caseCollisionsIn orders them.
std::vector<CaseCollision> caseCollisionsInPaths(const std::vector<std::string>& paths);

}  // namespace harrowmint::pack
