#include "pack/packing/pack_plan.h"

#include <sys/stat.h>

#include <algorithm>

#include "launcher/base/file_calls.h"
#include "launcher/base/filename_from_extension.h"
#include "launcher/base/launcher_version.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/platform.h"
#include "launcher/base/workspace_layout.h"
#include "pack/bundle/app_executable.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/bundle/property_list.h"
#include "pack/bundle/workspace_limits.h"
#include "pack/macho/architecture_cut.h"
#include "pack/macho/macho_format.h"
#include "pack/macho/macho_slices.h"
#include "pack/macho/minimum_system.h"
#include "pack/packing/output_checks.h"
#include "pack/payload/tar_writer.h"
#include "pack/report/name_encoding.h"
#include "pack/seal/bundle_seal.h"
#include "pack/seal/signature_verdict.h"
#include "pack/source/archive_order.h"
#include "pack/system/file_operations.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

namespace {

// The icon CFBundleIconFile names, when SOURCE has it: the name as given, or
// with ".icns" added when it has no extension, as macOS looks it up.
void checkIcon(PackPlan& plan, Diagnostics& diagnostics) {
  if (!plan.identity.iconFile || plan.identity.iconFile->empty()) return;
  std::string icon(*plan.identity.iconFile);
  std::string resources = inBundle(plan.source, kResources) + "/";
  if (icon.find('/') != std::string::npos || icon == "." || icon == "..") {
    diagnostics.warn(plan.plistPath + ": CFBundleIconFile \"" + escapedForLine(icon) +
                     "\" is not a file name; the bundle gets no icon");
    return;
  }
  // The launcher takes the first .zst it lists in Contents/Resources as the
  // payload, so a second one there would make the start depend on the
  // volume's order.
  if (isPayloadName(icon)) {
    diagnostics.refuse(plan.plistPath + ": CFBundleIconFile \"" + escapedForLine(icon) +
                       "\" would be a second .zst in Contents/Resources beside the payload, and the launcher takes "
                       "whichever .zst it lists first as the payload; rename the icon");
    return;
  }
  if (icon.find('.') == std::string::npos && pathExists(resources + icon + ".icns")) {
    plan.iconName = icon + ".icns";
  } else if (pathExists(resources + icon)) {
    plan.iconName = icon;
  }
  if (plan.iconName) {
    std::string shownIcon = escapedForLine(*plan.iconName);
    if (auto special = notARegularFile(resources + *plan.iconName)) {
      diagnostics.warn(plan.plistPath + ": CFBundleIconFile names Contents/Resources/" + shownIcon + ", which " +
                       special->what + "; the bundle gets no icon");
      plan.iconName.reset();
    } else if (auto status = pathStatusAt(kCurrentDirectory, resources + *plan.iconName, false);
               status && S_ISLNK(status->st_mode)) {
      // SOURCE is read without following links, so that nothing outside it
      // goes into the bundle.
      diagnostics.warn(plan.plistPath + ": CFBundleIconFile names Contents/Resources/" + shownIcon +
                       ", which is a symbolic link; the bundle gets no icon (the tool follows no link in the app)");
      plan.iconName.reset();
    }
  } else {
    diagnostics.warn(plan.plistPath + ": CFBundleIconFile names \"" + escapedForLine(icon) +
                     "\", which is not in Contents/Resources; the bundle gets no icon");
  }
}

// An app whose icon lives only in its asset catalog (CFBundleIconName, no
// CFBundleIconFile) gives the download that icon: the catalog, beside the
// Info.plist that names the icon in it. Without the catalog, the download
// has no icon, which is said.
void checkAssetCatalogIcon(PackPlan& plan, Diagnostics& diagnostics) {
  if (plan.iconName || (plan.identity.iconFile && !plan.identity.iconFile->empty())) return;
  if (!plan.identity.iconName || plan.identity.iconName->empty()) return;
  std::string named = "CFBundleIconName \"" + escapedForLine(*plan.identity.iconName) + "\"";
  std::string catalog = inBundle(plan.source, kResources, "Assets.car");
  if (!pathExists(catalog)) {
    diagnostics.warn(plan.plistPath + ": " + named +
                     " names an icon in the asset catalog, but there is no Contents/Resources/Assets.car; the "
                     "download has no icon (the generic app icon shows until the first start)");
    return;
  }
  if (auto special = notARegularFile(catalog)) {
    diagnostics.warn(plan.plistPath + ": " + named + " names an icon in Contents/Resources/Assets.car, which " +
                     special->what + "; the download has no icon (the generic app icon shows until the first start)");
    return;
  }
  plan.iconName = "Assets.car";
  plan.iconFromCatalog = true;
}

// The launcher names its workspace by its text search of the bundle's
// Info.plist, macOS knows the app by the plist as a property list: both
// must give the same identifier and name, as verify checks.
void checkIdentityAsMacOSReadsIt(std::string_view text, const PackPlan& plan, Diagnostics& diagnostics) {
  auto plist = readPropertyList(text);
  if (!plist) {
    diagnostics.warn(plan.plistPath + ": libplist reads no property list in it (" + errorText(plist.error()) +
                     "), and macOS may not either");
    return;
  }
  for (auto [key, read] :
       {std::pair{"CFBundleIdentifier", plan.identity.identifier}, std::pair{"CFBundleName", plan.identity.name}}) {
    std::string parsed(plist->stringAt(key).value_or(""));
    if (parsed == read) continue;
    diagnostics.refuse(plan.plistPath + ": the launcher reads " + key + " as \"" + escapedForLine(read) +
                       "\", macOS as \"" + escapedForLine(parsed) +
                       "\"; the first start would name its workspace for another app than it installs: give the "
                       "key one plain <string> value");
  }
}

// The format of the launcher as it ships: a Mach-O cut to the app's
// architectures (architecture_cut.h), so that a Mac the app cannot run on
// does not start the download, install the app and fail only then; any
// other launcher as it is. Its description says what it was cut from.
// nullopt when the launcher has none of the app's architectures, which is
// refused.
std::optional<LauncherFormat> cutLauncher(const LauncherFile& file, PackPlan& plan, Diagnostics& diagnostics) {
  LauncherFormat whole = describeLauncher(file.bytes, file.size);
  std::vector<uint32_t> launcherTypes = cpuTypesOf(file.bytes, file.size);
  // Read whole, or a universal file's slices cannot be copied.
  // A universal header the kernel would not load is named and judged as it
  // was given; the slices of one it loads are judged once cut, as they ship
  // (a slice left out no longer matters, and --sign signs those kept).
  if (machOLayout(file.bytes, file.size).fault || plan.appCpuTypes.empty() || launcherTypes.empty() ||
      file.bytes.size() != file.size) {
    return whole;
  }
  auto cut = cutToArchitectures(file.bytes, plan.appCpuTypes);
  if (!cut) {
    if (cut.error() != ErrorName::InvalidExe) {
      diagnostics.refuse(
          withError(plan.launcher + ": the launcher cannot be cut to the app's architectures", cut.error()));
    } else {
      diagnostics.refuse(plan.launcher + ": the launcher has none of the app's architectures (the app: " +
                         architectureList(plan.appCpuTypes) + "; the launcher: " + architectureList(launcherTypes) +
                         "), so no Mac that runs the app would start the download; ship a launcher built for " +
                         architectureList(plan.appCpuTypes));
    }
    return std::nullopt;
  }
  if (!cut->cut) return whole;
  LauncherFormat shipped = describeLauncher(cut->bytes);
  plan.launcherCutFrom = ", cut from " + whole.description() + " to the app's architectures";
  plan.launcherBytes = std::move(cut->bytes);
  return shipped;
}

// False only when the launcher cannot even be looked for; what is wrong with
// the one found is a refusal, and the checks go on.
bool checkLauncher(Allocator& allocator, const PackOptions& options, PackPlan& plan, Diagnostics& diagnostics) {
  if (!options.launcher.empty()) {
    plan.launcher = options.launcher;
  } else {
    auto beside = defaultLauncherPath(allocator);
    if (!beside) {
      diagnostics.refuse(withError("cannot find the launcher beside this tool, nor at ../libexec/harrowmint/launcher "
                                   "from its folder",
                                   beside.error()) +
                         "; name it with --launcher PATH");
      return false;
    }
    plan.launcher = *beside;
  }
  auto status = pathStatusAt(kCurrentDirectory, plan.launcher, true);
  if (!status) {
    diagnostics.refuse(withError(plan.launcher + ": no launcher there", status.error()) +
                       "; build it, or name it with --launcher PATH");
  } else if (!S_ISREG(status->st_mode) || (status->st_mode & 0111) == 0) {
    diagnostics.refuse(plan.launcher + ": the launcher must be an executable file");
  } else if (auto file = readLauncherFile(plan.launcher); !file) {
    diagnostics.refuse(withError(plan.launcher + ": the launcher cannot be read", file.error()));
  } else if (auto format = cutLauncher(*file, plan, diagnostics)) {
    judgeLauncherFormat(plan.launcher, *format, diagnostics);
    plan.launcherFormat = format->description() + plan.launcherCutFrom;
    checkMinimumSystem(*format, plan.identity.minimumSystemVersion, plan.plistPath, diagnostics);
  }
  return true;
}

// SOURCE's folder, the handle every later read starts from. False when it
// cannot be opened, which is refused.
bool openSource(PackPlan& plan, Diagnostics& diagnostics) {
  auto root = openDirectoryAt(kCurrentDirectory, plan.source, true);
  if (!root) {
    diagnostics.refuse(withError(plan.source + ": cannot open the source folder", root.error()));
    return false;
  }
  plan.root = std::move(*root);
  return true;
}

// SOURCE's Info.plist as the launcher will search it, read once through
// SOURCE's handle; nullopt when it is refused. The launcher searches the
// shipped Info.plist as text: a binary one goes into the bundle in its XML
// form, while the app keeps its own bytes, which its signature covers.
std::optional<std::string_view> readInfoPlist(Allocator& allocator, PackPlan& plan, Diagnostics& diagnostics) {
  const std::string& source = plan.source;
  plan.plistPath = inBundle(source, kInfoPlist);
  if (auto linked = firstLinkedPart(source, {kContents, kInfoPlist, kMacOS, kResources})) {
    diagnostics.add(std::move(*linked));
    return std::nullopt;
  }
  std::optional<Problem> special;
  auto plist = readRegularFileBelow(allocator, plan.root.get(), kInfoPlist, &special);
  if (special) {
    diagnostics.refuse(plan.plistPath + ": " + special->what + "; an app's Info.plist must be a regular file");
    return std::nullopt;
  }
  if (!plist) {
    diagnostics.refuse(withError(plan.plistPath + ": cannot be read", plist.error()));
    return std::nullopt;
  }
  if (!isBinaryPropertyList(*plist)) return *plist;
  auto xml = propertyListAsXml(*plist);
  auto kept = xml ? allocator.copy(*xml) : Result<std::string_view>(xml.failure());
  if (!kept) {
    diagnostics.add(failedWith(plan.plistPath + ": a binary plist that cannot be read", kept.error()));
    return std::nullopt;
  }
  plan.plistWasBinary = true;
  return *kept;
}

// A SOURCE that is itself a bundle this tool shipped: a payload in its
// Contents/Resources and the launcher as its executable. Packed again, the
// download's first start would install a launcher that unpacks the app on
// its own first start, in a second workspace: a warning, since nothing
// forbids it.
void warnIfShippedBundle(Allocator& allocator, const PackPlan& plan, Diagnostics& diagnostics) {
  const std::string resources = std::string(kResources) + "/";
  std::string payload;
  for (const SourceEntry& entry : plan.tree.entries) {
    std::string_view path = entry.relativePath;
    if (entry.kind != TarEntryKind::RegularFile || !path.starts_with(resources)) continue;
    path.remove_prefix(resources.size());
    if (path.find('/') == std::string_view::npos && isPayloadName(path)) payload = std::string(path);
  }
  if (payload.empty()) return;
  auto executable = readRegularFileBelow(allocator, plan.root.get(), inBundle(kMacOS, plan.identity.executable));
  if (!executable || executable->find(detail::kLauncherName) == std::string_view::npos) return;
  diagnostics.warn(plan.source + ": is a bundle this tool shipped (its executable is the launcher, with " +
                   inBundle(kResources, escapedForLine(payload)) +
                   " beside it); packed again, a first start installs the launcher, which unpacks the app only "
                   "on its own first start: pack the app itself");
}

// SOURCE's tree in archive order, its times capped by SOURCE_DATE_EPOCH.
// False when SOURCE cannot be walked at all, which is refused.
bool walkTree(const PackOptions& options, PackPlan& plan, Diagnostics& diagnostics) {
  WalkOptions walkOptions;
  walkOptions.shownRoot = plan.source;
  walkOptions.rootPath = plan.source;
  auto tree = walkSource(plan.root.get(), plan.bundleName, walkOptions, diagnostics);
  if (!tree) {
    diagnostics.refuse(withError(plan.source + ": cannot be read", tree.error()));
    return false;
  }
  plan.tree = std::move(*tree);
  orderForCompression(plan.tree.entries);
  if (options.newestTime) {
    for (SourceEntry& entry : plan.tree.entries) entry.modified = std::min(entry.modified, *options.newestTime);
  }
  return true;
}

}  // namespace

Result<std::string> defaultLauncherPath(Allocator& allocator) {
  char buffer[platform::kExecutablePathBufferBytes];
  if (auto found = platform::executablePath(buffer); !found) return found.failure();
  PathBuffer canonical;
  auto resolved = realPath(buffer, canonical);
  if (!resolved) return resolved.failure();
  std::string_view folder = parentPath(*resolved).value_or(".");
  for (std::string_view relative : {"launcher", "../libexec/harrowmint/launcher"}) {
    auto joined = joinPaths(allocator, {folder, relative});
    if (!joined) return joined.failure();
    auto status = pathStatusAt(kCurrentDirectory, *joined, true);
    if (!status || !S_ISREG(status->st_mode)) continue;
    PathBuffer launcher;
    if (auto real = realPath(*joined, launcher); real) return std::string(*real);
  }
  return Failure{ErrorName::FileNotFound};
}

std::optional<PackPlan> planPack(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics) {
  // The checks that leave nothing to look at stop at once; the others are
  // all made, so that one run names every problem.
  PackPlan plan;
  plan.source = withoutTrailingSlashes(options.source);
  plan.bundleName = std::string(lastComponent(plan.source));
  const std::string& source = plan.source;
  if (!isBundleName(plan.bundleName)) {
    diagnostics.refuse(source + ": the source must be an app bundle, a folder whose name ends in .app");
    return std::nullopt;
  }
  // macOS volumes ignore case by default, and so does the launcher here.
  if (equalsIgnoringAsciiCase(plan.bundleName, kBackupName)) {
    diagnostics.refuse(source + ": an app named " + plan.bundleName +
                       " cannot be shipped: the launcher keeps the "
                       "bundle it replaces under the name backup.app in the same folder, in any case, and "
                       "would stop with PathAlreadyExists; rename the app");
    return std::nullopt;
  }
  if (plan.bundleName.size() + 1 > ustar::kName.width) {
    diagnostics.refuse(source + ": the bundle's name is over 99 bytes, too long for the archive");
    return std::nullopt;
  }
  if (!openSource(plan, diagnostics)) return std::nullopt;
  auto plist = readInfoPlist(allocator, plan, diagnostics);
  if (!plist) return std::nullopt;
  plan.plistText = *plist;
  auto identity = checkPlistIdentity(*plist, plan.plistPath, diagnostics);
  if (identity) {
    plan.identity = *identity;
    checkIdentityAsMacOSReadsIt(*plist, plan, diagnostics);
    if (auto problem = appExecutableProblem(plan.root.get(), plan.identity.executable)) {
      diagnostics.refuse(source + ": " + problem->message() + "; the installed app could not be started");
    } else {
      plan.appCpuTypes = appCpuTypes(plan.root.get(), plan.identity.executable);
    }
    // What a first start makes in its workspace: the tar file named after
    // the payload, the unpacked bundle, the kept one.
    std::string payloadName = payloadNameFor(plan.bundleName);
    if (auto fit = judgeWorkspacePaths(allocator, plan.identity.identifier, plan.identity.name,
                                       {tarNameFor(payloadName), plan.bundleName, kBackupName})) {
      fit->what.insert(0, plan.plistPath + ": ");
      diagnostics.add(std::move(*fit));
    }
    checkIcon(plan, diagnostics);
    checkAssetCatalogIcon(plan, diagnostics);
  }

  if (!checkLauncher(allocator, options, plan, diagnostics)) return std::nullopt;
  std::string output(withoutTrailingSlashes(options.output));
  if (auto place = checkOutput({output, source, plan.bundleName, options.force}, diagnostics)) plan.place = *place;
  if (!walkTree(options, plan, diagnostics)) return std::nullopt;
  if (identity) warnIfShippedBundle(allocator, plan, diagnostics);
  // The last check before anything is written: whether the app's code
  // signature holds as macOS will check it once the app is installed.
  BundleSignature signature = checkBundleSignature(source, options.anchors);
  plan.signature = signatureLine(signature);
  judgeSignature(signature, source, diagnostics);
  if (diagnostics.refused()) return std::nullopt;
  return plan;
}

}  // namespace harrowmint::pack
