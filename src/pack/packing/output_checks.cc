#include "pack/packing/output_checks.h"

#include <sys/stat.h>

#include <optional>

#include "launcher/base/file_calls.h"
#include "launcher/base/path_rules.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/system/file_operations.h"

namespace harrowmint::pack {

namespace {
// The refusal of replacing output, when it may not be replaced: only a
// bundle is, a real folder (no link) with Contents/Info.plist, so that
// --force can never take a file or someone's folder that merely has the name.
std::optional<Problem> notABundle(const std::string& output, const struct stat& status) {
  std::string why;
  if (S_ISLNK(status.st_mode)) {
    why = "is a symbolic link, not an app bundle";
  } else if (!S_ISDIR(status.st_mode)) {
    why = "is a file, not an app bundle";
  } else {
    auto contents = pathStatusAt(kCurrentDirectory, inBundle(output, kContents), false);
    auto plist = pathStatusAt(kCurrentDirectory, inBundle(output, kInfoPlist), false);
    if (contents && S_ISDIR(contents->st_mode) && plist && S_ISREG(plist->st_mode)) return std::nullopt;
    why = "is a folder but not an app bundle (it has no Contents/Info.plist)";
  }
  return Problem{Severity::Refusal, ErrorName::InvalidArgument,
                 output + ": " + why +
                     "; --force replaces only an app bundle, so nothing there is touched: move it away or name "
                     "another OUTPUT"};
}

// An existing folder that is not a bundle by its name ("dist", ".")
// receives the bundle under SOURCE's name, as cp and ditto put a copy into
// a folder. A folder named *.app is a bundle to macOS, whatever is in it,
// and stays OUTPUT itself. Returns the bundle's name.
std::string intoFolderAsNamed(const OutputRequest& request, OutputPlace& place) {
  place.output = request.output;
  std::string name(lastComponent(place.output));
  if (!name.ends_with(kBundleExtension)) {
    if (auto status = pathStatusAt(kCurrentDirectory, place.output, true); status && S_ISDIR(status->st_mode)) {
      place.output = place.output + (place.output.ends_with("/") ? "" : "/") + std::string(request.bundleName);
      name = request.bundleName;
    }
  }
  return name;
}

// False when OUTPUT's name is no bundle's, which is refused.
bool checkOutputName(const OutputRequest& request, const OutputPlace& place, const std::string& name,
                     Diagnostics& diagnostics) {
  const std::string& output = place.output;
  if (name.empty() || name == "." || name == "..") {
    diagnostics.refuse(output +
                       ": names a folder to write into, not the bundle to make; give OUTPUT a name that "
                       "ends in .app");
    return false;
  }
  if (!isBundleName(name)) {
    diagnostics.refuse(output + ": the output must be an app bundle, a name that ends in .app");
    return false;
  }
  if (name != request.bundleName) {
    diagnostics.warn(output + ": named other than the source, " + std::string(request.bundleName) +
                     "; a first start installs the app under the name " + name);
  }
  return true;
}

// The canonical path of SOURCE (the folder itself, through any link), and
// of OUTPUT (its folder resolved); none when either cannot be resolved.
std::optional<std::pair<std::string, std::string>> canonicalPaths(const OutputRequest& request,
                                                                  const std::string& output) {
  const std::string source(request.source);
  auto canonicalSource = canonicalTarget(source);
  auto canonicalOutput = canonicalTarget(output);
  if (!canonicalSource || !canonicalOutput) return std::nullopt;
  PathBuffer buffer;
  auto realSource = realPath(source, buffer);
  return std::pair{realSource ? std::string(*realSource) : *canonicalSource, *canonicalOutput};
}

// OUTPUT's folder and what is at OUTPUT now: nothing, or a bundle that
// --force may replace. False when it cannot be told, which is refused.
bool checkOutputPlace(const OutputRequest& request, OutputPlace& place, Diagnostics& diagnostics) {
  const std::string& output = place.output;
  place.outputParent = parentPath(output).value_or(".");
  auto parentStatus = pathStatusAt(kCurrentDirectory, place.outputParent, true);
  if (!parentStatus || !S_ISDIR(parentStatus->st_mode)) {
    diagnostics.refuse(output + ": its folder " + place.outputParent + " does not exist");
    return false;
  }
  auto status = pathStatusAt(kCurrentDirectory, output, false);
  if (!status && status.error() != ErrorName::FileNotFound) {
    diagnostics.refuse(withError(output + ": cannot be examined", status.error()));
    return false;
  }
  place.replacing = status.ok();
  if (place.replacing) {
    if (auto problem = notABundle(output, *status)) {
      diagnostics.add(std::move(*problem));
    } else if (!request.force) {
      // SOURCE itself is refused as such (checkOutputApartFromSource):
      // --force would not help, and must not be suggested.
      auto paths = canonicalPaths(request, output);
      if (!paths || paths->first != paths->second) {
        diagnostics.refuse(output + ": already exists; add --force to replace it");
      }
    }
  }
  return true;
}

// Compared on canonical paths, so that no spelling through links or ".."
// lets a replacement take the source or the folder the tool runs in.
void checkOutputApartFromSource(const OutputRequest& request, const OutputPlace& place, Diagnostics& diagnostics) {
  const std::string& output = place.output;
  const std::string source(request.source);
  auto paths = canonicalPaths(request, output);
  if (!paths) return;
  const std::string& sourcePath = paths->first;
  const std::optional<std::string> canonicalOutput = paths->second;
  if (*canonicalOutput == sourcePath) {
    diagnostics.refuse(output + ": is the source itself; name another OUTPUT");
  } else if (isWithinDirectoryExactly(*canonicalOutput, sourcePath)) {
    diagnostics.refuse(output + ": the output must not lie inside the source " + source);
  } else if (place.replacing && isWithinDirectoryExactly(sourcePath, *canonicalOutput)) {
    diagnostics.refuse(output + ": the source " + source + " lies inside it, and --force would remove it");
  }
  PathBuffer here;
  auto current = realPath(".", here);
  if (place.replacing && current && isWithinDirectoryExactly(*current, *canonicalOutput)) {
    diagnostics.refuse(output +
                       ": is or holds the current folder, which --force would remove; run the tool "
                       "from another folder");
  }
}
}  // namespace

std::optional<OutputPlace> checkOutput(const OutputRequest& request, Diagnostics& diagnostics) {
  OutputPlace place;
  std::string name = intoFolderAsNamed(request, place);
  if (!checkOutputName(request, place, name, diagnostics)) return std::nullopt;
  size_t refusedBefore = diagnostics.messages(Severity::Refusal).size();
  if (!checkOutputPlace(request, place, diagnostics)) return std::nullopt;
  checkOutputApartFromSource(request, place, diagnostics);
  if (diagnostics.messages(Severity::Refusal).size() != refusedBefore) return std::nullopt;
  return place;
}

}  // namespace harrowmint::pack
