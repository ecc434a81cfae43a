#include "pack/readback/unpacked_bundle_checks.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/workspace_layout.h"
#include "pack/bundle/app_executable.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/bundle/case_collisions.h"
#include "pack/bundle/mac_metadata.h"
#include "pack/bundle/property_list.h"
#include "pack/bundle/workspace_limits.h"
#include "pack/macho/architecture_cut.h"
#include "pack/macho/macho_format.h"
#include "pack/payload/archive_listing.h"
#include "pack/payload/unpacking_stages.h"
#include "pack/report/name_encoding.h"
#include "pack/seal/bundle_seal.h"
#include "pack/seal/signature_verdict.h"
#include "pack/source/source_walk.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

namespace {

// The links pack warns about (or refuses with --strict): absolute, or
// climbing out of the app, which is the archive's first component. A link
// into /System/ or /Library/ is one macOS lets a signed app hold.
void checkLinkTargets(const ArchiveListing& listing, Diagnostics& diagnostics) {
  for (const ListedEntry& entry : listing.entries) {
    if (entry.kind != TarEntryKind::SymbolicLink || entry.target.empty()) continue;
    // Named as the launcher makes it: "A.app/./x" lies where "A.app/x" does.
    std::string made = nameAsMade(entry.name);
    size_t slash = made.find('/');
    std::string_view inApp = slash == std::string::npos ? std::string_view() : std::string_view(made).substr(slash + 1);
    // The parts the launcher and macOS find the app by, refused in SOURCE
    // by pack, whatever the link's target.
    if (inApp == kContents || inApp == kInfoPlist || inApp == kMacOS || inApp == kResources) {
      diagnostics.refuse("entry " + escapedForLine(entry.name) + ": symbolic link as " + std::string(inApp) +
                         ", where the launcher and macOS need a real " + (inApp == kInfoPlist ? "file" : "folder") +
                         "; pack refuses it in SOURCE");
      continue;
    }
    if (linkStaysInside(inApp, entry.target) || linkIntoTheSystem(entry.target)) continue;
    std::string message = "entry " + escapedForLine(entry.name) + ": symbolic link to " + escapedForLine(entry.target) +
                          (entry.target.front() == '/' ? " is absolute" : " leaves the bundle") +
                          "; it will point outside the installed app";
    diagnostics.strictly(message);
  }
}

// What the archive holds that breaks the installed app's signature, as pack
// judges it in SOURCE: AppleDouble files, and files in Contents/MacOS that
// are not Mach-O, whose signature no payload carries. workspace holds the
// extracted tree.
void checkSignatureCarriers(int workspace, const ArchiveListing& listing, Diagnostics& diagnostics) {
  for (const ListedEntry& entry : listing.entries) {
    std::string shown = "entry " + escapedForLine(entry.name) + ": ";
    // Judged as made, whatever the spelling ("./", "//").
    const std::string made = nameAsMade(entry.name);
    if (isAppleDouble(made)) {
      diagnostics.strictly(shown + appleDoubleProblem());
      continue;
    }
    size_t slash = made.find('/');
    if (entry.kind != TarEntryKind::RegularFile || slash == std::string::npos) continue;
    if (!inMacOSFolder(std::string_view(made).substr(slash + 1))) continue;
    // Extracted by this verify; opened as the walk of pack opens it.
    auto opened = openAt(workspace, made, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!opened) continue;
    FileHandle file(std::move(*opened));
    auto format = formatFromHead(file.get());
    if (format && !format->machO) diagnostics.strictly(shown + codeOutsideMachOProblem(format->described));
  }
}

// The entry as extraction should have left it below the workspace: none, or
// the failure named NotFound, its message to follow "entry <name>: ".
std::optional<Problem> mismatch(int workspace, const ListedEntry& entry) {
  std::string path(withoutTrailingSlashes(entry.name));
  if (entry.kind == TarEntryKind::Directory && path.empty()) return std::nullopt;
  auto unlike = [](std::string what) { return fatal(ErrorName::NotFound, std::move(what)); };
  if (entry.kind == TarEntryKind::SymbolicLink && entry.size == 0) {
    return unlike(
        "symbolic link with no target (the link-name field is not read, the target must be the entry's data); "
        "the launcher skips it");
  }
  auto status = pathStatusAt(workspace, path, false);
  if (!status) return unlike(withError("was not made", status.error()));
  switch (entry.kind) {
    case TarEntryKind::Directory:
      if (!S_ISDIR(status->st_mode)) return unlike("is not a folder after extraction");
      return std::nullopt;
    case TarEntryKind::RegularFile:
      if (!S_ISREG(status->st_mode)) return unlike("is not a file after extraction");
      if (static_cast<uint64_t>(status->st_size) != entry.size) return unlike("has the wrong size after extraction");
      return std::nullopt;
    case TarEntryKind::SymbolicLink: {
      if (!S_ISLNK(status->st_mode)) return unlike("is not a symbolic link after extraction");
      char buffer[kMaxPathBytes + 1];
      auto target = readLinkAt(workspace, path, std::span<char>(buffer, sizeof buffer));
      if (!target || *target != entry.target) return unlike("points elsewhere after extraction");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Names that one folder of the default macOS volume cannot hold side by
// side: the second would be made over the first.
ToolOutcome checkCaseCollisions(const ArchiveListing& listing) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : listing.entries) names.push_back(entry.name);
  std::vector<CaseCollision> collisions = caseCollisionsInPaths(names);
  if (collisions.empty()) return {};
  std::string more =
      collisions.size() > 1 ? " (and " + std::to_string(collisions.size() - 1) + " more such groups)" : "";
  return fatal(ErrorName::PathAlreadyExists, "entries " + describeCollision(collisions.front(), true) + more);
}

// Every entry of listing as the archive says, below workspace.
ToolOutcome checkEntriesMade(int workspace, const ArchiveListing& listing) {
  for (const ListedEntry& entry : listing.entries) {
    if (auto problem = mismatch(workspace, entry)) {
      problem->what.insert(0, "entry " + escapedForLine(entry.name) + ": ");
      return *problem;
    }
  }
  return {};
}

// The one bundle at the top of the workspace listed by handle, beside the
// tar file tarName, into bundle: a name ending in .app, other than
// backup.app in any case.
ToolOutcome findTheOneBundle(FileHandle handle, std::string_view tarName, std::string& bundle) {
  auto top = DirectoryListing::fromHandle(std::move(handle));
  if (!top) return fatal(top.error(), "the workspace cannot be listed");
  std::vector<std::string> names;
  for (;;) {
    auto next = top->next();
    if (!next) return fatal(next.error(), "the workspace cannot be listed");
    if (!next->has_value()) break;
    if ((*next)->name != tarName) names.emplace_back((*next)->name);
  }
  if (names.empty()) {
    return fatal(ErrorName::FileNotFound, "the archive holds no bundle: the launcher would stop with FileNotFound");
  }
  if (names.size() > 1) {
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : ", ") + escapedForLine(name);
    return fatal(ErrorName::InvalidArgument,
                 "the archive has " + std::to_string(names.size()) + " top-level entries (" + all +
                     "); the launcher installs only the first .app it lists, so it needs exactly one");
  }
  bundle = names.front();
  std::string shown = escapedForLine(bundle);
  if (!isBundleName(bundle)) {
    return fatal(ErrorName::FileNotFound, "the archive's top-level entry " + shown + " is not an .app bundle");
  }
  if (equalsIgnoringAsciiCase(bundle, kBackupName)) {
    return fatal(ErrorName::PathAlreadyExists,
                 "the archive's bundle is named " + shown +
                     ", the name the launcher gives the bundle it replaces (macOS ignores case); the "
                     "launcher would stop with PathAlreadyExists");
  }
  return {};
}

// The own Info.plist of the app at installed, as macOS reads it (binary or
// XML), into plist. shown is the app's name as the messages give it.
ToolOutcome readInstalledPlist(const std::string& installed, const std::string& shown, PlistValue& plist) {
  auto status = pathStatusAt(kCurrentDirectory, installed, false);
  if (!status || !S_ISDIR(status->st_mode)) {
    return fatal(ErrorName::NotDir, "the archive's " + shown + " is not a folder");
  }
  const std::string innerPlist = inBundle(installed, kInfoPlist);
  std::optional<Problem> special;
  auto bytes = readRegularFileBytes(innerPlist, &special);
  if (special) {
    return fatal(special->name,
                 "the archive's " + shown + "/Contents/Info.plist " + special->what + ", so macOS cannot read it");
  }
  if (!bytes) {
    return failedWith("the archive's " + shown + " has no readable Contents/Info.plist", bytes.error(),
                      ", so macOS cannot start it");
  }
  auto read = readPropertyList(*bytes);
  if (!read) {
    return fatal(ErrorName::UnexpectedNull,
                 "the archive's " + shown + "/Contents/Info.plist is no property list macOS can read");
  }
  plist = std::move(*read);
  return {};
}

// What macOS starts once the bundle at installed is in place: a folder
// whose own Info.plist names an executable in its Contents/MacOS, with the
// identifier and name the launcher read from the shipped bundle's.
ToolOutcome checkInstalledApp(const std::string& installed, const std::string& shown, const PlistIdentity& identity,
                              std::vector<uint32_t>& appTypes) {
  PlistValue plist;
  if (ToolOutcome read = readInstalledPlist(installed, shown, plist); !read) return read;
  auto executable = plist.stringAt("CFBundleExecutable");
  if (!executable || executable->empty()) {
    return fatal(ErrorName::UnexpectedNull, "the archive's " + shown +
                                                "/Contents/Info.plist names no CFBundleExecutable, so macOS "
                                                "has nothing to start");
  }
  auto app = openDirectoryAt(kCurrentDirectory, installed, false);
  if (!app) return failedWith("the archive's " + shown + " cannot be opened", app.error());
  if (auto problem = appExecutableProblem(app->get(), *executable)) {
    return fatal(ErrorName::FileNotFound, "the archive's " + shown + ": " + problem->message());
  }
  appTypes = appCpuTypes(app->get(), *executable);
  // The workspace is named by the shipped bundle's values, the app by its
  // own: they must be the same app.
  for (auto [key, outer] :
       {std::pair{"CFBundleIdentifier", identity.identifier}, std::pair{"CFBundleName", identity.name}}) {
    std::string inner(plist.stringAt(key).value_or(""));
    if (inner == outer) continue;
    return fatal(ErrorName::InvalidArgument,
                 "the bundle's Info.plist gives " + std::string(key) + " \"" + escapedForLine(outer) +
                     "\", the app's own " + shown + "/Contents/Info.plist \"" + escapedForLine(inner) +
                     "\"; the first start would install another app than its workspace is named for: pack the app "
                     "again");
  }
  return {};
}

// The installed app's code signature, as macOS checks it when the app is
// first opened: its line a fact, what does not hold into diagnostics.
void checkInstalledSignature(const std::string& installed, const std::string& shown, const TrustAnchors& anchors,
                             Diagnostics& diagnostics, ToolReport& report) {
  BundleSignature signature = checkBundleSignature(installed, anchors);
  std::string line = signatureLine(signature);
  report.fact({"signature", line.substr(std::string_view("signature: ").size()), signatureDetail(signature)});
  judgeSignature(signature, shown, diagnostics);
}

// The app's architectures beside the launcher's, a fact; a launcher that
// macOS starts where the app cannot run is refused.
void checkArchitectures(const std::vector<uint32_t>& appTypes, const std::vector<uint32_t>& launcherTypes,
                        const std::string& shown, Diagnostics& diagnostics, ToolReport& report) {
  if (appTypes.empty() || launcherTypes.empty()) return;
  report.fact({"architectures",
               "the app " + architectureList(appTypes) + ", the launcher " + architectureList(launcherTypes),
               {}});
  std::vector<uint32_t> beyond;
  for (uint32_t type : launcherTypes) {
    if (!allAmong({type}, appTypes)) beyond.push_back(type);
  }
  if (beyond.empty()) return;
  diagnostics.refuse("the launcher runs on " + architectureList(beyond) + ", where " + shown + " does not (it has " +
                     architectureList(appTypes) +
                     "): on such a Mac a first start would install an app that cannot run; pack it again, which "
                     "cuts the launcher to the app's architectures");
}

ToolOutcome checkExtracted(Allocator& allocator, const std::string& workspace, std::string_view tarName,
                           const ArchiveListing& listing, const PlistIdentity& identity, const TrustAnchors& anchors,
                           const std::vector<uint32_t>& launcherCpuTypes, Diagnostics& diagnostics,
                           ToolReport& report) {
  auto opened = openDirectoryAt(kCurrentDirectory, workspace, true);
  if (!opened) return failedWith("the workspace cannot be opened", opened.error());
  FileHandle handle(std::move(*opened));
  if (ToolOutcome made = checkEntriesMade(handle.get(), listing); !made) return made;
  checkSignatureCarriers(handle.get(), listing, diagnostics);
  auto listed = openDirectoryAt(handle.get(), ".", true);
  handle.close();
  if (!listed) return fatal(listed.error(), "the workspace cannot be listed");
  std::string bundle;
  if (ToolOutcome found = findTheOneBundle(std::move(*listed), tarName, bundle); !found) return found;
  if (auto fit = judgeWorkspacePaths(allocator, identity.identifier, identity.name, {tarName, bundle, kBackupName})) {
    if (fit->severity == Severity::Refusal) return fit->as(Severity::Fatal);
    diagnostics.add(std::move(*fit));
  }
  std::string shown = escapedForLine(bundle);
  std::vector<uint32_t> appTypes;
  if (ToolOutcome app = checkInstalledApp(workspace + "/" + bundle, shown, identity, appTypes); !app) return app;
  report.fact({"bundle",
               bundle + " (" + std::to_string(listing.entries.size()) + " entries, all made as the archive says)",
               {}});
  checkArchitectures(appTypes, launcherCpuTypes, shown, diagnostics, report);
  checkInstalledSignature(workspace + "/" + bundle, shown, anchors, diagnostics, report);
  return {};
}
}  // namespace

ToolOutcome unpackAndCheck(Allocator& allocator, const std::string& payload, const std::string& folder,
                           const PlistIdentity& identity, const TrustAnchors& anchors,
                           const std::vector<uint32_t>& launcherCpuTypes, Diagnostics& diagnostics,
                           ToolReport& report) {
  StageRun run;
  // A link the launcher cannot make also stops its extraction, after the
  // warnings; they say which link, so they come first.
  Status unpacked = runUnpackStages(allocator, payload, folder, true, run);
  if (!run.warnings.empty()) {
    std::string warnings;
    for (const std::string& warning : run.warnings) warnings += "\n  Warning: " + escapedForLine(warning);
    return fatal(ErrorName::FileSystem, "the launcher warns while unpacking:" + warnings);
  }
  if (!unpacked) {
    return fatal(unpacked.error(), "the launcher would stop while unpacking: error", Naming::AfterColon);
  }
  report.fact({"unpacked", "decompressed and extracted by the launcher's own stages", {}});
  ArchiveListing listing = readArchive(run.tarPath);
  if (!listing.outcome) {
    return fatal(listing.outcome.error(), "the archive cannot be read back", Naming::AfterColon);
  }
  if (ToolOutcome collisions = checkCaseCollisions(listing); !collisions) return collisions;
  ToolOutcome outcome = checkExtracted(allocator, unpackWorkspaceIn(folder), lastComponent(run.tarPath), listing,
                                       identity, anchors, launcherCpuTypes, diagnostics, report);
  if (outcome) checkLinkTargets(listing, diagnostics);
  return outcome;
}

}  // namespace harrowmint::pack
