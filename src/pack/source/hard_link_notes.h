#pragma once

// Files that SOURCE holds under more than one name. The launcher makes no
// hard links: each name arrives as a file of its own, which one warning per
// file says after the walk.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pack/report/problem.h"

namespace harrowmint::pack {

class HardLinkNotes {
 public:
  // Notes a name, shownPath, of the file (device, inode) of size bytes,
  // whose entry has place in the walk's order.
  void note(dev_t device, ino_t inode, size_t place, const std::string& shownPath, uint64_t size);

  // One warning per file noted under more than one name, in the order of
  // the files' first entries: "a, b and c: hard links to one file of 7
  // bytes; ...".
  void report(Diagnostics& diagnostics) const;

 private:
  struct Names {
    size_t first = 0;  // the first name's place
    uint64_t size = 0;
    std::vector<std::string> paths;
  };
  std::map<std::pair<dev_t, ino_t>, Names> files_;
};

}  // namespace harrowmint::pack
