#pragma once

// The archive carries no extended attributes: a first start makes every
// file without them. The tool names the files that have any.

#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"

namespace harrowmint::pack {

// The names of the extended attributes of the entry at path (a symbolic
// link's own, not its target's), in the order the system lists them; none
// where the volume keeps none. Errors: those of
// platform::listExtendedAttributes other than "NotSupported".
Result<std::vector<std::string>> extendedAttributeNames(std::string_view path);

}  // namespace harrowmint::pack
