#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace harrowmint {

namespace detail {
// The parts one after another, joined when the program is compiled, so that
// a line made of them is still one piece (and one write).
template <size_t Size>
struct JoinedText {
  std::array<char, Size> bytes{};
  constexpr std::string_view view() const { return std::string_view(bytes.data(), Size); }
};

template <const std::string_view&... Parts>
inline constexpr auto kJoined = [] {
  JoinedText<(Parts.size() + ...)> joined;
  auto out = joined.bytes.begin();
  ((out = std::copy(Parts.begin(), Parts.end(), out)), ...);
  return joined;
}();

inline constexpr std::string_view kLauncherName = "Harrowmint self-extractor v";
}  // namespace detail

// The launcher's version: written here once, named by the launcher's banner
// and by the packing tool's --version.
inline constexpr std::string_view kLauncherVersion = "1.3";
// "Harrowmint self-extractor v1.3".
inline constexpr std::string_view kLauncherTitle = detail::kJoined<detail::kLauncherName, kLauncherVersion>.view();

}  // namespace harrowmint
