#pragma once

// Lets test failure messages name an ErrorName ("FileNotFound") instead of
// its bytes. Only the tests need streams; the launcher's library stays free
// of them.

#include <ostream>

#include "launcher/base/error_name.h"

namespace harrowmint {

inline std::ostream& operator<<(std::ostream& out, ErrorName name) { return out << errorNameText(name); }

}  // namespace harrowmint
