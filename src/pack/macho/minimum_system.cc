/*
 * Compares the minimum macOS an app states with the one its launcher needs. Both are held as
 * 16.8.8 integers, so a plain comparison orders them: parseSystemVersion brings the app's text
 * into that form, and systemVersionText turns versions back into words for the message. A missing
 * or unparsable version ends the check silently.
 */
#include "pack/macho/minimum_system.h"

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

std::optional<uint32_t> parseSystemVersion(std::string_view text) {
  uint32_t parts[3] = {0, 0, 0};
  const uint32_t limits[3] = {0xffff, 0xff, 0xff};
  size_t count = 0;
  while (count < 3) {
    size_t dot = text.find('.');
    std::string_view digits = text.substr(0, dot);
    // Five digits are enough for 65535 and keep value at 99999 or less, so it cannot overflow
    // before the limit check.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > limits[count]) return std::nullopt;
    parts[count++] = value;
    // The last part has no dot after it, and parts not given stay 0: "10.13.6" gives 0x000a0d06,
    // "11" gives 0x000b0000.
    if (dot == std::string_view::npos) return parts[0] << 16 | parts[1] << 8 | parts[2];
    text.remove_prefix(dot + 1);
  }
  return std::nullopt;
}

std::string systemVersionText(uint32_t version) {
  std::string text = std::to_string(version >> 16) + "." + std::to_string(version >> 8 & 0xff);
  if ((version & 0xff) != 0) text.append(".").append(std::to_string(version & 0xff));
  return text;
}

void checkMinimumSystem(const LauncherFormat& launcher, std::optional<std::string_view> appMinimum,
                        std::string_view plistPath, Diagnostics& diagnostics) {
  if (!appMinimum || launcher.lowestMinimumSystem == 0) return;
  auto app = parseSystemVersion(*appMinimum);
  if (!app || *app >= launcher.lowestMinimumSystem) return;
  std::string needed = systemVersionText(launcher.lowestMinimumSystem);
  diagnostics.strictly(std::string(plistPath) + ": LSMinimumSystemVersion " + escapedForLine(*appMinimum) +
                       " is below macOS " + needed + ", the oldest system the launcher starts on (from its " +
                       "LC_BUILD_VERSION or LC_VERSION_MIN_MACOSX): on macOS " + systemVersionText(*app) +
                       " and every later version before " + needed +
                       " the download does not start at all; raise LSMinimumSystemVersion to " + needed +
                       " (before signing: the signature covers Info.plist)");
}

}  // namespace harrowmint::pack
