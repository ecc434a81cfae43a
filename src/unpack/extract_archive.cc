// PLACEHOLDER
#include "unpack/extract_archive.h"
namespace harrowmint {
Status extractArchive(std::string_view, std::string_view) { return Failure{ErrorName::Unexpected}; }
}  // namespace harrowmint
