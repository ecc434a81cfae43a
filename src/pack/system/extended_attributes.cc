#include "pack/system/extended_attributes.h"

#include "launcher/base/platform.h"

namespace harrowmint::pack {

Result<std::vector<std::string>> extendedAttributeNames(std::string_view path) {
  std::vector<std::string> names;
  // The list may grow between asking for its size and reading it; a few
  // more tries, then the overflow stands.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto needed = platform::listExtendedAttributes(path, {});
    if (!needed)
      return needed.error() == ErrorName::NotSupported ? Result<std::vector<std::string>>(names) : needed.failure();
    if (*needed == 0) return names;
    std::string list(*needed, '\0');
    auto got = platform::listExtendedAttributes(path, list);
    if (!got && got.error() == ErrorName::Overflow) continue;
    if (!got) return got.failure();
    list.resize(*got);
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find('\0', at);
      if (end == std::string::npos) end = list.size();
      if (end > at) names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  return Failure{ErrorName::Overflow};
}

}  // namespace harrowmint::pack
