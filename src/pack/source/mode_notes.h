#pragma once

// Modes that will not arrive as they are on disk, noted while SOURCE is
// walked and told after it: one warning per kind, naming the first five
// entries and counting the rest.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "pack/report/problem.h"

namespace harrowmint::pack {

class ModeNotes {
 public:
  // Notes the entry shownPath under each kind its mode falls in: setuid,
  // setgid or sticky bits (the archive carries only the permission bits), a
  // folder whose mode is not 0755 (a first start makes every folder 0755),
  // and group or other write permission on a regular file (a first start
  // creates files under the user's umask).
  void note(const std::string& shownPath, mode_t mode);

  // One warning per kind noted, in the order above: "<what> 3 entries:
  // <why>: a (4755), b (2755) and 1 more".
  void report(Diagnostics& diagnostics) const;

 private:
  struct Kind {
    std::string what;  // "setuid, setgid or sticky bit on", ...
    std::string why;
    std::vector<std::string> named;
    size_t count = 0;

    void add(const std::string& shownPath, mode_t mode);
    void report(Diagnostics& diagnostics) const;
  };

  Kind specialBits_{"setuid, setgid or sticky bit on",
                    "the archive carries only the permission bits, so they are dropped"};
  Kind folderModes_{"folder mode other than 0755 on",
                    "a first start makes every folder 0755 less the user's umask (0755 at the usual 022)"};
  Kind groupWrite_{"group or other write permission on",
                   "a first start creates files under the user's umask, which clears it at the usual 022"};
};

}  // namespace harrowmint::pack
