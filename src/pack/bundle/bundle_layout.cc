#include "pack/bundle/bundle_layout.h"

#include <sys/stat.h>

#include <vector>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/filename_from_extension.h"
#include "launcher/base/path_rules.h"
#include "pack/report/name_encoding.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

std::string inBundle(std::string_view bundle, std::string_view part) {
  return std::string(bundle).append("/").append(part);
}

std::string inBundle(std::string_view bundle, std::string_view part, std::string_view name) {
  return inBundle(bundle, part).append("/").append(name);
}

bool isBundleName(std::string_view name) { return hasExtension(name, kBundleExtension); }

bool isPayloadName(std::string_view name) { return hasExtension(name, kPayloadExtension); }

bool unpacksAsBundleName(std::string_view payloadName) { return isBundleName(tarNameFor(payloadName)); }

std::optional<Problem> firstLinkedPart(std::string_view bundle, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    auto status = pathStatusAt(kCurrentDirectory, inBundle(bundle, part), false);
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

namespace {
// The names of every entry of the bundle's Contents/Resources that the
// launcher could take for its payload, in listing order.
Result<std::vector<std::string>> payloadNames(std::string_view bundle) {
  auto listed = namesInFolder(inBundle(bundle, kResources), true);
  if (!listed) return listed.failure();
  std::erase_if(*listed, [](const std::string& name) { return !isPayloadName(name); });
  return listed;
}
}  // namespace

std::optional<Problem> payloadFileProblem(std::string_view payload) {
  auto special = notARegularFile(payload);
  if (!special) return std::nullopt;
  return fatal(special->name, std::string(payload) + ": the payload " + special->what +
                                  "; the launcher would read no archive from it and stop "
                                  "with FileNotFound (MalformedFrame while a writer holds it open)");
}

ToolOutcome findPayload(Allocator& allocator, std::string_view bundle, std::string& payload) {
  const std::string resources = inBundle(bundle, kResources);
  if (auto linked = firstLinkedPart(bundle, {kResources})) return linked->as(Severity::Fatal);
  // Which of two the launcher takes depends on the volume's listing order.
  if (auto names = payloadNames(bundle); names && names->size() > 1) {
    std::string listed;
    for (const std::string& name : *names) listed += (listed.empty() ? "" : ", ") + escapedForLine(name);
    return fatal(ErrorName::PathAlreadyExists,
                 resources + " holds " + std::to_string(names->size()) + " payloads (" + listed +
                     "): the launcher takes whichever " + std::string(kPayloadExtension) +
                     " it lists first, in an order each volume decides, so a bundle ships exactly one");
  }
  auto name = getFilenameFromExtension(allocator, resources, kPayloadExtension);
  if (!name) {
    return fatal(name.error(),
                 resources + ": no payload (" + std::string(kPayloadExtension) + "); the launcher would stop with",
                 Naming::AfterWord);
  }
  std::string found = resources + "/" + std::string(*name);
  if (auto linked = firstLinkedPart(bundle, {inBundle(kResources, *name)})) return linked->as(Severity::Fatal);
  if (unpacksAsBundleName(*name)) {
    return fatal(ErrorName::BadPathName,
                 found + ": a payload named *" + std::string(kBundleExtension) + std::string(kPayloadExtension) +
                     " decompresses to a tar file named like a bundle; name it " + payloadNameFor(tarNameFor(*name)));
  }
  if (auto problem = payloadFileProblem(found)) return *problem;
  payload = std::move(found);
  return {};
}

}  // namespace harrowmint::pack
