/*
 * Finds a plist value by three forward text searches, each starting where the last one ended.
 */
#include "launcher/plist_lookup.h"

namespace harrowmint {

std::optional<std::string_view> getPlistStringValue(std::string_view text, std::string_view key) {
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  constexpr std::string_view kBlank = " \t\n\r";

  size_t keyAt = text.find(key);
  if (keyAt == std::string_view::npos) return std::nullopt;
  size_t openAt = text.find(kOpen, keyAt + key.size());
  if (openAt == std::string_view::npos) return std::nullopt;
  size_t valueStart = openAt + kOpen.size();
  size_t closeAt = text.find(kClose, valueStart);
  if (closeAt == std::string_view::npos) return std::nullopt;

  std::string_view value = text.substr(valueStart, closeAt - valueStart);
  size_t first = value.find_first_not_of(kBlank);
  // A blank value is present but empty, unlike a missing one, which gives nullopt.
  if (first == std::string_view::npos) return value.substr(0, 0);
  size_t last = value.find_last_not_of(kBlank);
  // For " a b\n" first is 1 and last is 3, so three characters remain.
  return value.substr(first, last - first + 1);
}

}  // namespace harrowmint
