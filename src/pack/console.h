#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harrowmint::pack {

// Lines for the user: results on standard output, problems on standard
// error, prefixed "harrowmint-pack: ". Write failures are ignored, as there
// is nowhere left to report them. printOut lines are informational (checks
// passed, what was written): setQuiet(true) drops them for the rest of the
// run, while problems are still printed. What a verb exists to print, such
// as a listing, is written to standard output directly, quiet or not.
void setQuiet(bool quiet);
void printOut(std::string_view line);
void printError(std::string_view line);
void printWarning(std::string_view line);
void printRefusal(std::string_view line);

// 1536 -> "1.5 KiB"; below 1 KiB the bytes ("812 B").
std::string formatBytes(uint64_t bytes);

}  // namespace harrowmint::pack
