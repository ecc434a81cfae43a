#pragma once

#include <optional>
#include <string_view>

namespace harrowmint {

// The value of the first entry "name=..." of environment (NUL-terminated
// entries, the vector ended by a null pointer), compared byte for byte: an
// entry "name" without "=" does not count, "name=" gives the empty value.
// nullopt when there is none. Allocates nothing, so the relaunch child may
// call it between fork and exec.
std::optional<std::string_view> environmentValue(char* const* environment, std::string_view name);

}  // namespace harrowmint
