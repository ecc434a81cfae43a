#pragma once

// The default macOS volume ignores case: of two names in one folder that
// differ only in ASCII case, a first start makes the second over the first,
// and a file is lost. These find such names before a bundle ships.

#include <string>
#include <string_view>
#include <vector>

namespace harrowmint::pack {

// Names, each at most once, that are equal when ASCII letters are compared
// without case, and all in one folder.
struct CaseCollision {
  std::string folder;              // "" for the top; no trailing "/"
  std::vector<std::string> names;  // two or more, sorted byte for byte
};

// The groups among names (the entries of one folder, each at most once),
// in the order of their first name, sorted byte for byte; only ASCII letters
// fold, other bytes are compared as they are.
std::vector<CaseCollision> caseCollisionsIn(std::string_view folder, std::vector<std::string> names);

// The groups among the paths of an archive ("a/b/", "a/b/c"; trailing "/"
// ignored), each path's folders counted as entries of their own, so that
// "A.app/Res/x" and "A.app/res/y" collide as "Res" and "res" in "A.app".
// Ordered by folder, then as caseCollisionsIn orders them.
std::vector<CaseCollision> caseCollisionsInPaths(const std::vector<std::string>& paths);

}  // namespace harrowmint::pack
