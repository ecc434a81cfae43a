#include "pack/bundle_verification.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher/bundle_location.h"
#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "launcher/plist_lookup.h"
#include "pack/app_executable.h"
#include "pack/console.h"
#include "pack/launcher_format.h"
#include "pack/launcher_stages.h"
#include "pack/name_encoding.h"
#include "pack/payload_listing.h"
#include "pack/plist_identity.h"
#include "pack/source_walk.h"

namespace harrowmint::pack {

namespace {
std::string named(ErrorName error) { return std::string(errorNameText(error)); }

ToolFailure failed(std::string message, ErrorName error) { return ToolFailure{error, std::move(message)}; }

// The links pack warns about (or refuses with --strict): absolute, or
// climbing out of the app, which is the archive's first component.
void checkLinkTargets(const ArchiveListing& listing, bool strict, Diagnostics& diagnostics) {
  for (const ListedEntry& entry : listing.entries) {
    if (entry.kind != TarEntryKind::SymbolicLink || entry.target.empty()) continue;
    size_t slash = entry.name.find('/');
    std::string_view inApp = slash == std::string::npos ? std::string_view() : std::string_view(entry.name).substr(slash + 1);
    if (linkStaysInside(inApp, entry.target)) continue;
    std::string message = "entry " + escapedForLine(entry.name) + ": symbolic link to " + escapedForLine(entry.target) +
                          (entry.target.front() == '/' ? " is absolute" : " leaves the bundle") +
                          "; it will point outside the installed app";
    if (strict) {
      diagnostics.refuse(message + " (--strict)");
    } else {
      diagnostics.warn(message);
    }
  }
}

// The entry as extraction should have left it below the workspace.
std::optional<std::string> mismatch(int workspace, const ListedEntry& entry) {
  std::string path = entry.name;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (entry.kind == TarEntryKind::Directory && path.empty()) return std::nullopt;
  if (entry.kind == TarEntryKind::SymbolicLink && entry.size == 0) {
    return "symbolic link with no target (the link-name field is not read, the target must be the entry's data); "
           "the launcher skips it";
  }
  auto status = pathStatusAt(workspace, path, false);
  if (!status) return "was not made (" + named(status.error()) + ")";
  switch (entry.kind) {
    case TarEntryKind::Directory:
      if (!S_ISDIR(status->st_mode)) return std::string("is not a folder after extraction");
      return std::nullopt;
    case TarEntryKind::RegularFile:
      if (!S_ISREG(status->st_mode)) return std::string("is not a file after extraction");
      if (static_cast<uint64_t>(status->st_size) != entry.size) return std::string("has the wrong size after extraction");
      return std::nullopt;
    case TarEntryKind::SymbolicLink: {
      if (!S_ISLNK(status->st_mode)) return std::string("is not a symbolic link after extraction");
      char buffer[kMaxPathBytes + 1];
      auto target = readLinkAt(workspace, path, std::span<char>(buffer, sizeof buffer));
      if (!target || *target != entry.target) return std::string("points elsewhere after extraction");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

ToolOutcome checkExtracted(Allocator& allocator, const std::string& workspace, std::string_view tarName,
                           const ArchiveListing& listing) {
  auto opened = openDirectoryAt(kCurrentDirectory, workspace, true);
  if (!opened) return failed("the workspace cannot be opened (" + named(opened.error()) + ")", opened.error());
  FileHandle handle(*opened);
  for (const ListedEntry& entry : listing.entries) {
    if (auto problem = mismatch(handle.get(), entry)) {
      return failed("entry " + escapedForLine(entry.name) + ": " + *problem, ErrorName::NotFound);
    }
  }
  auto listed = openDirectoryAt(handle.get(), ".", true);
  handle.close();
  if (!listed) return failed("the workspace cannot be listed", listed.error());
  FileHandle listingHandle(*listed);
  // The listing owns the descriptor from here on.
  auto top = DirectoryListing::fromHandle(listingHandle.release());
  if (!top) return failed("the workspace cannot be listed", top.error());
  std::vector<std::string> names;
  for (;;) {
    auto next = top->next();
    if (!next) return failed("the workspace cannot be listed", next.error());
    if (!next->has_value()) break;
    if ((*next)->name != tarName) names.emplace_back((*next)->name);
  }
  if (names.empty()) return failed("the archive holds no bundle: the launcher would stop with FileNotFound", ErrorName::FileNotFound);
  if (names.size() > 1) {
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : ", ") + escapedForLine(name);
    return failed("the archive has " + std::to_string(names.size()) + " top-level entries (" + all +
                                   "); the launcher installs only the first .app it lists, so it needs exactly one",
                  ErrorName::InvalidArgument);
  }
  const std::string& bundle = names.front();
  std::string shown = escapedForLine(bundle);
  if (!bundle.ends_with(".app") || bundle.size() <= 4) {
    return failed("the archive's top-level entry " + shown + " is not an .app bundle", ErrorName::FileNotFound);
  }
  if (equalsIgnoringAsciiCase(bundle, "backup.app")) {
    return failed("the archive's bundle is named " + shown +
                                   ", the name the launcher gives the bundle it replaces (macOS ignores case)",
                  ErrorName::PathAlreadyExists);
  }
  const std::string installed = workspace + "/" + bundle;
  auto status = pathStatusAt(kCurrentDirectory, installed, false);
  if (!status || !S_ISDIR(status->st_mode)) {
    return failed("the archive's " + shown + " is not a folder", ErrorName::NotDir);
  }
  // What macOS starts once the bundle is installed: the unpacked app's own
  // CFBundleExecutable.
  const std::string innerPlist = installed + "/Contents/Info.plist";
  auto plist = readWholeFile(allocator, innerPlist);
  if (!plist) {
    return failed("the archive's " + shown + " has no readable Contents/Info.plist (" +
                                   named(plist.error()) + "), so macOS cannot start it",
                  plist.error());
  }
  auto executable = getPlistStringValue(*plist, "CFBundleExecutable");
  if (!executable || executable->empty()) {
    return failed("the archive's " + shown + "/Contents/Info.plist names no CFBundleExecutable, so macOS "
                                   "has nothing to start",
                  ErrorName::UnexpectedNull);
  }
  if (auto problem = appExecutableProblem(installed, *executable)) {
    return failed("the archive's " + shown + ": " + escapedForLine(*problem), ErrorName::FileNotFound);
  }
  printOut("bundle: " + shown + " (" + std::to_string(listing.entries.size()) + " entries, all made as the archive says)");
  return {};
}
}  // namespace

ToolOutcome verifyBundle(Allocator& allocator, std::string_view bundleArgument, bool strict, Diagnostics& diagnostics) {
  std::string bundle(bundleArgument);
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  auto status = pathStatusAt(kCurrentDirectory, bundle, true);
  if (!status || !S_ISDIR(status->st_mode)) {
    return failed(bundle + ": not a bundle folder", status ? ErrorName::NotDir : status.error());
  }

  std::string plistPath = bundle + "/Contents/Info.plist";
  auto plist = readWholeFile(allocator, plistPath);
  if (!plist) {
    return failed(plistPath + ": cannot be read; the launcher would stop with " + named(plist.error()),
                  plist.error());
  }
  auto identity = checkPlistIdentity(*plist, plistPath, diagnostics);
  // The refusals say why.
  if (!identity) return ToolFailure{identity.error(), {}};
  printOut("identifier: " + std::string(identity->identifier));
  printOut("name: " + std::string(identity->name));

  std::string executable = bundle + "/Contents/MacOS/" + std::string(identity->executable);
  auto launcher = pathStatusAt(kCurrentDirectory, executable, true);
  if (!launcher || !S_ISREG(launcher->st_mode) || (launcher->st_mode & 0111) == 0) {
    return failed(executable + ": no executable there, so macOS has nothing to start", ErrorName::FileNotFound);
  }
  printOut("executable: Contents/MacOS/" + std::string(identity->executable));
  auto format = checkLauncherFormat(executable, strict, diagnostics);
  if (!format) return failed(executable + ": cannot be read (" + named(format.error()) + ")", format.error());
  printOut("launcher: " + format->description);

  auto payload = bundlePayloadPath(allocator, bundle);
  if (!payload) {
    return failed(bundle + "/Contents/Resources: no payload (.zst); the launcher would stop with " +
                                   named(payload.error()),
                  payload.error());
  }
  // A payload named X.app.zst leaves a tar file named X.app beside the
  // unpacked bundle, which launchers before this one could install instead.
  if (std::string_view payloadName = lastComponent(*payload); payloadName.ends_with(".app.zst")) {
    return failed(*payload + ": a payload named *.app.zst decompresses to a tar file named like a bundle; "
                                   "name it " + std::string(payloadName.substr(0, payloadName.size() - 8)) + ".tar.zst",
                  ErrorName::BadPathName);
  }
  printOut("payload: " + *payload);

  auto folder = makeTemporaryFolder("verify");
  if (!folder) return failed("cannot make a temporary folder (" + named(folder.error()) + ")", folder.error());
  StageRun run;
  ToolOutcome outcome;
  if (Status unpacked = runUnpackStages(allocator, *payload, *folder, true, run); !unpacked) {
    outcome = failed("the launcher would stop while unpacking: error: " + named(unpacked.error()),
                     unpacked.error());
  } else if (!run.warnings.empty()) {
    std::string warnings;
    for (const std::string& warning : run.warnings) warnings += "\n  Warning: " + escapedForLine(warning);
    outcome = failed("the launcher warns while unpacking:" + warnings, ErrorName::FileSystem);
  } else {
    printOut("unpacked: decompressed and extracted by the launcher's own stages");
    ArchiveListing listing = readArchive(run.tarPath);
    if (!listing.outcome) {
      outcome = failed("the archive cannot be read back: " + named(listing.outcome.error()),
                       listing.outcome.error());
    } else {
      std::string tarName = run.tarPath.substr(run.tarPath.rfind('/') + 1);
      outcome = checkExtracted(allocator, *folder + "/self-extraction", tarName, listing);
      if (outcome) checkLinkTargets(listing, strict, diagnostics);
    }
  }
  removeTemporaryFolder(*folder);
  // The refusals say why.
  if (outcome && !diagnostics.refusals.empty()) outcome = ToolFailure{ErrorName::InvalidArgument, {}};
  if (outcome) printOut("verify: a first start of " + bundle + " would succeed");
  return outcome;
}

}  // namespace harrowmint::pack
