// A stand-in fuzz target for the replay driver's own test: the input
// "finding" is a finding, reported as the real targets report theirs
// (fuzzing::fail); every other input passes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (std::string_view(reinterpret_cast<const char*>(data), size) == "finding") {
    harrowmint::fuzzing::fail("the planted finding");
  }
  return 0;
}
