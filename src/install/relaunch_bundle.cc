// PLACEHOLDER
#include "install/relaunch_bundle.h"
namespace harrowmint {
void relaunchBundle(Allocator&, std::string_view) {}
}  // namespace harrowmint
