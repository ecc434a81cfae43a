#pragma once

// What libplist may be given: it descends a binary property list and frees
// any tree by recursion, re-reads a binary object each time it is referred
// to, and asserts on a dictionary key that holds U+0000. So the bytes are
// read here first, as libplist will read them, and refused before it sees
// them when they nest deeper than any real property list, refer to their
// containers more often than their own size allows, or hold such a key.

#include <cstddef>
#include <string_view>

namespace harrowmint::pack {

// Real property lists nest a few levels.
inline constexpr size_t kMaxPlistNesting = 256;

// Whether libplist may read bytes (binary or XML): false when its tree
// would nest deeper than kMaxPlistNesting, when a binary one's shared
// containers would make more objects than it has bytes, when a binary one
// has a dictionary key libplist asserts on, or when a binary one's trailer,
// offsets or references do not hold together as Apple's reader takes them.
bool plistSafeForLibplist(std::string_view bytes);

}  // namespace harrowmint::pack
