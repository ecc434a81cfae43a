/*
 * Looks up a time in the environment and parses it digit by digit, handing a parse failure on to
 * the caller unchanged.
 */
#include "pack/source/source_date_epoch.h"

#include "launcher/base/environment.h"
#include "pack/payload/tar_writer.h"

namespace harrowmint::pack {

Result<uint64_t> parseSourceDateEpoch(std::string_view text) {
  // Empty text would otherwise skip the loop and pass as 0.
  if (text.empty()) return Failure{ErrorName::InvalidCharacter};
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Failure{ErrorName::InvalidCharacter};
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked at each digit, far below where the product could wrap.
    if (value > kTarMaxTime) return Failure{ErrorName::Overflow};
  }
  return value;
}

Result<std::optional<uint64_t>> sourceDateEpoch(char* const* environment) {
  auto text = environmentValue(environment, "SOURCE_DATE_EPOCH");
  // Unset or empty is a success that holds no value, distinct from a time of 0.
  if (!text || text->empty()) return std::optional<uint64_t>();
  auto value = parseSourceDateEpoch(*text);
  if (!value) return value.failure();
  return std::optional<uint64_t>(*value);
}

}  // namespace harrowmint::pack
