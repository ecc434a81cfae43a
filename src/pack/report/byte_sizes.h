#pragma once

#include <cstdint>
#include <string>

namespace harrowmint::pack {

// A size for a person to read: 1536 -> "1.5 KiB"; below 1 KiB the bytes
// ("812 B").
std::string formatBytes(uint64_t bytes);

}  // namespace harrowmint::pack
