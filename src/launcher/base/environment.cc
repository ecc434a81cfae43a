/*
 * Finds a variable by scanning the entries in order; the result is a view into the matching entry,
 * not a copy.
 */
#include "launcher/base/environment.h"

namespace harrowmint {

std::optional<std::string_view> environmentValue(char* const* environment, std::string_view name) {
  for (char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The strict size test keeps text[name.size()] in range; for "HOME", the entry "HOMEPAGE=x"
    // fails at 'P'.
    if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=') {
      return text.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace harrowmint
