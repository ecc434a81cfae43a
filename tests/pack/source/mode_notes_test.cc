/*
 * Checks the warnings about file modes that will not survive packing and a first start. Modes are
 * noted one entry at a time, and report then gives one warning per kind of problem, however many
 * entries share it.
 */
#include "pack/source/mode_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace harrowmint::pack {
namespace {

std::vector<std::string> warningsOf(const ModeNotes& notes) {
  Diagnostics diagnostics;
  notes.report(diagnostics);
  return diagnostics.messages(Severity::Warning);
}

TEST(ModeNotes, OneWarningPerKindNamingFiveAndCountingTheRest) {
  ModeNotes notes;
  // Seven private folders are two more than a warning names, so the text ends in "and 2 more".
  // They are noted first, yet the setuid warning leads: the order of the warnings is fixed by
  // kind, not by entry.
  for (int i = 1; i <= 7; ++i) notes.note("A.app/private" + std::to_string(i), S_IFDIR | 0700);
  notes.note("A.app/tool", S_IFREG | 04755);
  notes.note("A.app/shared", S_IFREG | 0664);
  notes.note("A.app/plain", S_IFREG | 0644);
  notes.note("A.app/usual", S_IFDIR | 0755);
  EXPECT_EQ(warningsOf(notes),
            (std::vector<std::string>{
                "setuid, setgid or sticky bit on 1 entry: the archive carries only the permission bits, so they are "
                "dropped: A.app/tool (4755)",
                "folder mode other than 0755 on 7 entries: a first start makes every folder 0755 less the user's "
                "umask (0755 at the usual 022): A.app/private1 (0700), A.app/private2 (0700), A.app/private3 (0700), "
                "A.app/private4 (0700), A.app/private5 (0700) and 2 more",
                "group or other write permission on 1 entry: a first start creates files under the user's umask, "
                "which clears it at the usual 022: A.app/shared (0664)",
            }));
}

TEST(ModeNotes, ModesThatArriveAsTheyAreGiveNoWarning) {
  ModeNotes notes;
  notes.note("A.app", S_IFDIR | 0755);
  notes.note("A.app/run", S_IFREG | 0755);
  // Links commonly show mode 0777, so their write bits must not count as group or other write
  // permission.
  notes.note("A.app/link", S_IFLNK | 0777);
  EXPECT_TRUE(warningsOf(notes).empty());
}

}  // namespace
}  // namespace harrowmint::pack
