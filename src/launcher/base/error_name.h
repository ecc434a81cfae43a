#pragma once

#include <cstdint>
#include <string_view>

namespace harrowmint {

// Every fallible operation ends in success or in exactly one of these names.
enum class ErrorName : uint16_t {
#define ERROR_NAME(name) name,
#include "launcher/base/error_names.def"
#undef ERROR_NAME
};

inline constexpr size_t kErrorNameCount = 0
#define ERROR_NAME(name) +1
#include "launcher/base/error_names.def"
#undef ERROR_NAME
    ;
static_assert(kErrorNameCount == 110, "the vocabulary holds exactly 110 names");

// The name exactly as it is printed ("FileNotFound"), never a number.
std::string_view errorNameText(ErrorName name);

}  // namespace harrowmint
