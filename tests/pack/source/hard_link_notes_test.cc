#include "pack/source/hard_link_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harrowmint::pack {
namespace {

// Each file with more than one name gets one warning, in the order of the
// files' first entries, whatever their device and inode numbers.
TEST(HardLinkNotes, EachFileWithSeveralNamesIsOneWarningInWalkOrder) {
  HardLinkNotes notes;
  notes.note(1, 900, 0, "A.app/first", 7);
  notes.note(1, 100, 1, "A.app/alone", 3);
  notes.note(1, 900, 2, "A.app/second", 7);
  notes.note(2, 5, 3, "A.app/x", 11);
  notes.note(1, 900, 4, "A.app/third", 7);
  notes.note(2, 5, 5, "A.app/y", 11);
  Diagnostics diagnostics;
  notes.report(diagnostics);
  EXPECT_EQ(diagnostics.messages(Severity::Warning),
            (std::vector<std::string>{
                "A.app/first, A.app/second and A.app/third: hard links to one file of 7 bytes; the archive holds "
                "each as a copy of its own, so a first start makes 3 separate files",
                "A.app/x and A.app/y: hard links to one file of 11 bytes; the archive holds each as a copy of its "
                "own, so a first start makes 2 separate files",
            }));
}

}  // namespace
}  // namespace harrowmint::pack
