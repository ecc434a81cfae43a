#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace harrowmint::testing {

// size bytes of words, numbers and line ends, the same for the same seed:
// text with repeats near and far, so that a compressor finds matches of
// every distance and its blocks hold both literals and matches.
std::string sampleText(size_t size, uint64_t seed = 1);

}  // namespace harrowmint::testing
