#pragma once

// SOURCE_DATE_EPOCH, as reproducible builds define it: the time of the last
// change to the sources, in whole seconds since 1970, which no time a build
// writes may pass.

#include <cstdint>
#include <optional>
#include <string_view>

#include "launcher/base/result.h"

namespace harrowmint::pack {

// The value of SOURCE_DATE_EPOCH in environment; none when it is unset or
// empty. It must be decimal digits alone ("InvalidCharacter" otherwise: no
// sign, no space) of at most kTarMaxTime, the latest time a ustar header
// holds ("Overflow" above).
Result<std::optional<uint64_t>> sourceDateEpoch(char* const* environment);

// The same rule for the text itself.
Result<uint64_t> parseSourceDateEpoch(std::string_view text);

}  // namespace harrowmint::pack
