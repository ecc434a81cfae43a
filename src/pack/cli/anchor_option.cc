/*
 * Appends the certificates of each --anchor file to anchors.extra and stops at the first file that
 * fails, with those of earlier files already added.
 */
#include "pack/cli/anchor_option.h"

#include <string>
#include <variant>

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

std::optional<Problem> readAnchorOptions(const Parsed& parsed, TrustAnchors& anchors) {
  for (auto [name, value] : parsed.options) {
    if (name != "--anchor" || !value) continue;
    auto read = readAnchorFile(*value);
    // A string in the result is the reason for the failure.
    if (auto* why = std::get_if<std::string>(&read)) {
      return fatal(ErrorName::InvalidArgument, "--anchor " + escapedForLine(*value) + ": " + *why);
    }
    for (TrustAnchor& anchor : std::get<std::vector<TrustAnchor>>(read)) anchors.extra.push_back(std::move(anchor));
  }
  return std::nullopt;
}

}  // namespace harrowmint::pack
