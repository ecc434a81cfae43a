/*
 * Gives the text of an error name from an array generated from the same list as the enum, so an
 * enumerator's value is its index.
 */
#include "launcher/base/error_name.h"

#include <array>

namespace harrowmint {

namespace {
constexpr std::array<std::string_view, kErrorNameCount> kNames = {
#define ERROR_NAME(name) #name,
#include "launcher/base/error_names.def"
#undef ERROR_NAME
};
}  // namespace

std::string_view errorNameText(ErrorName name) {
  auto index = static_cast<size_t>(name);
  return index < kNames.size() ? kNames[index] : std::string_view("Unexpected");
}

}  // namespace harrowmint
