#pragma once

// What differs between the libplist versions the tool builds against:
// Debian's 2.2 and Homebrew's 2.3 and later.

#include <cstdint>

namespace harrowmint::pack {

// plist_from_memory, passed as parse, called as the linked libplist
// declares it: libplist 2.2 takes (data, length, plist), 2.3 and later add a
// fourth parameter for the format found, which may be null. The call that
// does not compile is passed over (its return type cannot be formed), so
// exactly one of the two is chosen, at compile time.
template <class Parse, class Plist>
auto parseWithLibplist(Parse parse, const char* data, uint32_t length, Plist* plist, int)
    -> decltype(parse(data, length, plist, nullptr), void()) {
  parse(data, length, plist, nullptr);
}
template <class Parse, class Plist>
auto parseWithLibplist(Parse parse, const char* data, uint32_t length, Plist* plist, long)
    -> decltype(parse(data, length, plist), void()) {
  parse(data, length, plist);
}
template <class Parse, class Plist>
void parseWithLibplist(Parse parse, const char* data, uint32_t length, Plist* plist) {
  parseWithLibplist(parse, data, length, plist, 0);
}

}  // namespace harrowmint::pack
