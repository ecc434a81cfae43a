#include "pack/bundle/bundle_layout.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

std::optional<Problem> firstLinkedPart(std::string_view bundle, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    auto status = pathStatusAt(kCurrentDirectory, std::string(bundle) + "/" + std::string(part), false);
    if (!status || !S_ISLNK(status->st_mode)) continue;
    return Problem{Severity::Refusal, ErrorName::BadPathName,
                   std::string(bundle) + "/" + escapedForLine(part) +
                       " is a symbolic link; the launcher takes its bundle from the real path of its executable and "
                       "macOS finds the app's parts by name, so through a link a first start reads, unpacks and "
                       "replaces another bundle than this one: Contents, Contents/MacOS, the executable, "
                       "Contents/Resources, Info.plist and the payload must be real folders and files"};
  }
  return std::nullopt;
}

}  // namespace harrowmint::pack
