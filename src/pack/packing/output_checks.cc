#include "pack/packing/output_checks.h"

#include <sys/stat.h>

#include <optional>

#include "launcher/base/file_calls.h"
#include "launcher/base/path_rules.h"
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
    auto contents = pathStatusAt(kCurrentDirectory, output + "/Contents", false);
    auto plist = pathStatusAt(kCurrentDirectory, output + "/Contents/Info.plist", false);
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
std::string intoFolderAsNamed(PackPlan& plan) {
  std::string name(lastComponent(plan.output));
  if (!name.ends_with(".app")) {
    if (auto status = pathStatusAt(kCurrentDirectory, plan.output, true); status && S_ISDIR(status->st_mode)) {
      plan.output = plan.output + (plan.output.ends_with("/") ? "" : "/") + plan.bundleName;
      name = plan.bundleName;
    }
  }
  return name;
}

// False when OUTPUT's name is no bundle's, which is refused.
bool checkOutputName(const PackPlan& plan, const std::string& name, Diagnostics& diagnostics) {
  const std::string& output = plan.output;
  if (name.empty() || name == "." || name == "..") {
    diagnostics.refuse(output +
                       ": names a folder to write into, not the bundle to make; give OUTPUT a name that "
                       "ends in .app");
    return false;
  }
  if (!name.ends_with(".app") || name.size() <= 4) {
    diagnostics.refuse(output + ": the output must be an app bundle, a name that ends in .app");
    return false;
  }
  if (name != plan.bundleName) {
    diagnostics.warn(output + ": named other than the source, " + plan.bundleName +
                     "; a first start installs the app under the name " + name);
  }
  return true;
}

// OUTPUT's folder and what is at OUTPUT now: nothing, or a bundle that
// --force may replace. False when it cannot be told, which is refused.
bool checkOutputPlace(const PackOptions& options, PackPlan& plan, Diagnostics& diagnostics) {
  const std::string& output = plan.output;
  plan.outputParent = parentPath(output).value_or(".");
  auto parentStatus = pathStatusAt(kCurrentDirectory, plan.outputParent, true);
  if (!parentStatus || !S_ISDIR(parentStatus->st_mode)) {
    diagnostics.refuse(output + ": its folder " + plan.outputParent + " does not exist");
    return false;
  }
  auto status = pathStatusAt(kCurrentDirectory, output, false);
  if (!status && status.error() != ErrorName::FileNotFound) {
    diagnostics.refuse(withError(output + ": cannot be examined", status.error()));
    return false;
  }
  plan.replacing = status.ok();
  if (plan.replacing) {
    if (auto problem = notABundle(output, *status)) {
      diagnostics.add(std::move(*problem));
    } else if (!options.force) {
      diagnostics.refuse(output + ": already exists; add --force to replace it");
    }
  }
  return true;
}

// Compared on canonical paths, so that no spelling through links or ".."
// lets a replacement take the source or the folder the tool runs in.
void checkOutputApartFromSource(const PackPlan& plan, Diagnostics& diagnostics) {
  const std::string& output = plan.output;
  auto canonicalSource = canonicalTarget(plan.source);
  auto canonicalOutput = canonicalTarget(output);
  if (!canonicalSource || !canonicalOutput) return;
  PathBuffer buffer;
  auto realSource = realPath(plan.source, buffer);
  std::string sourcePath = realSource ? std::string(*realSource) : *canonicalSource;
  if (*canonicalOutput == sourcePath) {
    diagnostics.refuse(output + ": is the source itself; name another OUTPUT");
  } else if (isWithinDirectoryExactly(*canonicalOutput, sourcePath)) {
    diagnostics.refuse(output + ": the output must not lie inside the source " + plan.source);
  } else if (plan.replacing && isWithinDirectoryExactly(sourcePath, *canonicalOutput)) {
    diagnostics.refuse(output + ": the source " + plan.source + " lies inside it, and --force would remove it");
  }
  PathBuffer here;
  auto current = realPath(".", here);
  if (plan.replacing && current && isWithinDirectoryExactly(*current, *canonicalOutput)) {
    diagnostics.refuse(output +
                       ": is or holds the current folder, which --force would remove; run the tool "
                       "from another folder");
  }
}
}  // namespace

void checkOutput(const PackOptions& options, PackPlan& plan, Diagnostics& diagnostics) {
  std::string name = intoFolderAsNamed(plan);
  if (!checkOutputName(plan, name, diagnostics)) return;
  if (!checkOutputPlace(options, plan, diagnostics)) return;
  checkOutputApartFromSource(plan, diagnostics);
}

}  // namespace harrowmint::pack
