#pragma once

#include <string>

namespace harrowmint::testing {

// Lower-case hexadecimal SHA-256 of data (FIPS 180-4), for comparing large
// outputs with published digests.
std::string sha256Hex(const std::string& data);

}  // namespace harrowmint::testing
