/*
 * Compares the closing line of an interrupted verb, word for word, with the text expected for each
 * verb, with its folder removed and with it left behind.
 */
#include "pack/system/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace harrowmint::pack {
namespace {

// The last line of an interrupted verb tells the user what is left on disk;
// each verb's wording is the one its users and scripts know.
TEST(Interruption, EachVerbTellsWhatBecameOfItsFolder) {
  struct Case {
    std::string message;
    std::string expected;
  };
  // The third argument tells whether the folder was removed; false gives the wording that leaves
  // it to the next run of the same verb. The pack lines open with the output path, while verify
  // and extract open with the verb and pass no path. The last argument, where given, is joined on
  // with "and" to tell what became of the output.
  const Case cases[] = {
      {interruptedMessage(kInterruptiblePack, SIGINT, true, "out/Sample.app", "nothing was written"),
       "out/Sample.app: interrupted by SIGINT; the working folder was removed and nothing was written"},
      {interruptedMessage(kInterruptiblePack, SIGTERM, false, "out/Sample.app", "the existing bundle left as it was"),
       "out/Sample.app: interrupted by SIGTERM; the working folder is left for the next pack to remove and the "
       "existing bundle left as it was"},
      {interruptedMessage(kInterruptibleVerify, SIGHUP, true),
       "verify interrupted by SIGHUP; its temporary folder was removed"},
      {interruptedMessage(kInterruptibleVerify, SIGINT, false),
       "verify interrupted by SIGINT; its temporary folder is left for the next verify to remove"},
      {interruptedMessage(kInterruptibleExtract, SIGTERM, true, {}, "nothing was written"),
       "extract interrupted by SIGTERM; its working folder was removed and nothing was written"},
      {interruptedMessage(kInterruptibleExtract, SIGINT, false, {}, "nothing was written"),
       "extract interrupted by SIGINT; its working folder is left for the next extract to remove and nothing was "
       "written"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected);
}

}  // namespace
}  // namespace harrowmint::pack
