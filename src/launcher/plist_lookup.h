#pragma once

#include <optional>
#include <string_view>

namespace harrowmint {

// The value of key in a plist read as plain text, not parsed: the first
// occurrence of key anywhere in text, then the first "<string>" after it, up
// to the next "</string>", with " \t\n\r" trimmed from both ends. The match
// need not be a key element, and the string need not be that key's value.
// Absent when any of the three searches finds nothing. Allocates nothing;
// the result is a view into text.
std::optional<std::string_view> getPlistStringValue(std::string_view text, std::string_view key);

}  // namespace harrowmint
