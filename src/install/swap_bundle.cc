// PLACEHOLDER
#include "install/swap_bundle.h"
namespace harrowmint {
Status swapBundle(Allocator&, std::string_view, std::string_view) { return Failure{ErrorName::Unexpected}; }
}  // namespace harrowmint
