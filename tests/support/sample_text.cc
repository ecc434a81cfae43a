/*
 * Text is built by appending words, and now and then a number, picked by a 64-bit generator whose
 * state comes from the seed alone, then cut to the exact size.
 */
#include "support/sample_text.h"

namespace harrowmint::testing {

std::string sampleText(size_t size, uint64_t seed) {
  static const char* const kWords[] = {"bundle ", "payload ", "Contents/", "Resources ", "\n",    "framework ",
                                       "0x1F ",   "plist ",   "window ",   "history ",   "<key>", "frame "};
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  std::string out;
  // The last pass starts at size - 1 bytes or fewer and adds at most a 10-byte word and 4 digits,
  // so 16 spare bytes avoid a reallocation.
  out.reserve(size + 16);
  uint64_t state = seed;
  while (out.size() < size) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out += kWords[(state >> 33) % kWordCount];
    if ((state >> 20) % 5 == 0) out += std::to_string(state >> 52);
  }
  out.resize(size);
  return out;
}

}  // namespace harrowmint::testing
