#include "pack/bundle_verification.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/platform.h"
#include "launcher/base/process_calls.h"
#include "pack/app_executable.h"
#include "pack/bundle_links.h"
#include "pack/bundle_seal.h"
#include "pack/case_collisions.h"
#include "pack/child_work.h"
#include "pack/console.h"
#include "pack/interruption.h"
#include "pack/launcher_format.h"
#include "pack/launcher_stages.h"
#include "pack/mac_metadata.h"
#include "pack/minimum_system.h"
#include "pack/name_encoding.h"
#include "pack/payload_frames.h"
#include "pack/plist_identity.h"
#include "pack/property_list.h"
#include "pack/signature_verdict.h"
#include "pack/source_walk.h"
#include "pack/special_files.h"
#include "pack/workspace_limits.h"

namespace harrowmint::pack {

namespace {

ToolFailure failed(std::string message, ErrorName error) { return ToolFailure{error, std::move(message)}; }

// The links pack warns about (or refuses with --strict): absolute, or
// climbing out of the app, which is the archive's first component.
void checkLinkTargets(const ArchiveListing& listing, bool strict, Diagnostics& diagnostics) {
  for (const ListedEntry& entry : listing.entries) {
    if (entry.kind != TarEntryKind::SymbolicLink || entry.target.empty()) continue;
    // Named as the launcher makes it: "A.app/./x" lies where "A.app/x" does.
    std::string made = nameAsMade(entry.name);
    size_t slash = made.find('/');
    std::string_view inApp = slash == std::string::npos ? std::string_view() : std::string_view(made).substr(slash + 1);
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

// What the archive holds that breaks the installed app's signature, as pack
// judges it in SOURCE: AppleDouble files, and files in Contents/MacOS that
// are not Mach-O, whose signature no payload carries. workspace holds the
// extracted tree.
void checkSignatureCarriers(int workspace, const ArchiveListing& listing, bool strict, Diagnostics& diagnostics) {
  for (const ListedEntry& entry : listing.entries) {
    std::string shown = "entry " + escapedForLine(entry.name) + ": ";
    // Judged as made, whatever the spelling ("./", "//").
    const std::string made = nameAsMade(entry.name);
    if (isAppleDouble(made)) {
      warnOrRefuse(diagnostics, shown + appleDoubleProblem(), strict);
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
    if (format && !format->machO)
      warnOrRefuse(diagnostics, shown + codeOutsideMachOProblem(format->description), strict);
  }
}

// The entry as extraction should have left it below the workspace.
std::optional<std::string> mismatch(int workspace, const ListedEntry& entry) {
  std::string path(withoutTrailingSlashes(entry.name));
  if (entry.kind == TarEntryKind::Directory && path.empty()) return std::nullopt;
  if (entry.kind == TarEntryKind::SymbolicLink && entry.size == 0) {
    return "symbolic link with no target (the link-name field is not read, the target must be the entry's data); "
           "the launcher skips it";
  }
  auto status = pathStatusAt(workspace, path, false);
  if (!status) return withError("was not made", status.error());
  switch (entry.kind) {
    case TarEntryKind::Directory:
      if (!S_ISDIR(status->st_mode)) return std::string("is not a folder after extraction");
      return std::nullopt;
    case TarEntryKind::RegularFile:
      if (!S_ISREG(status->st_mode)) return std::string("is not a file after extraction");
      if (static_cast<uint64_t>(status->st_size) != entry.size)
        return std::string("has the wrong size after extraction");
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

// Names that one folder of the default macOS volume cannot hold side by
// side: the second would be made over the first.
ToolOutcome checkCaseCollisions(const ArchiveListing& listing) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : listing.entries) names.push_back(entry.name);
  std::vector<CaseCollision> collisions = caseCollisionsInPaths(names);
  if (collisions.empty()) return {};
  std::string more =
      collisions.size() > 1 ? " (and " + std::to_string(collisions.size() - 1) + " more such groups)" : "";
  return failed("entries " + describeCollision(collisions.front(), true) + more, ErrorName::PathAlreadyExists);
}

// The paths a first start makes from the identity and these names in the
// workspace, as the launcher limits them.
ToolOutcome checkWorkspacePaths(Allocator& allocator, const PlistIdentity& identity,
                                std::initializer_list<std::string_view> inWorkspace, Diagnostics* warnings) {
  WorkspaceFit fit = judgeWorkspacePaths(allocator, identity.identifier, identity.name, inWorkspace);
  if (fit.refusal) return failed(*fit.refusal, ErrorName::NameTooLong);
  if (fit.warning && warnings != nullptr) warnings->warn(*fit.warning);
  return {};
}

// Every entry of listing as the archive says, below workspace.
ToolOutcome checkEntriesMade(int workspace, const ArchiveListing& listing) {
  for (const ListedEntry& entry : listing.entries) {
    if (auto problem = mismatch(workspace, entry)) {
      return failed("entry " + escapedForLine(entry.name) + ": " + *problem, ErrorName::NotFound);
    }
  }
  return {};
}

// The one bundle at the top of the workspace listed by handle, beside the
// tar file tarName, into bundle: a name ending in .app, other than
// backup.app in any case.
ToolOutcome findTheOneBundle(FileHandle handle, std::string_view tarName, std::string& bundle) {
  auto top = DirectoryListing::fromHandle(std::move(handle));
  if (!top) return failed("the workspace cannot be listed", top.error());
  std::vector<std::string> names;
  for (;;) {
    auto next = top->next();
    if (!next) return failed("the workspace cannot be listed", next.error());
    if (!next->has_value()) break;
    if ((*next)->name != tarName) names.emplace_back((*next)->name);
  }
  if (names.empty())
    return failed("the archive holds no bundle: the launcher would stop with FileNotFound", ErrorName::FileNotFound);
  if (names.size() > 1) {
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : ", ") + escapedForLine(name);
    return failed("the archive has " + std::to_string(names.size()) + " top-level entries (" + all +
                      "); the launcher installs only the first .app it lists, so it needs exactly one",
                  ErrorName::InvalidArgument);
  }
  bundle = names.front();
  std::string shown = escapedForLine(bundle);
  if (!bundle.ends_with(".app") || bundle.size() <= 4) {
    return failed("the archive's top-level entry " + shown + " is not an .app bundle", ErrorName::FileNotFound);
  }
  if (equalsIgnoringAsciiCase(bundle, kBackupName)) {
    return failed("the archive's bundle is named " + shown +
                      ", the name the launcher gives the bundle it replaces (macOS ignores case); the "
                      "launcher would stop with PathAlreadyExists",
                  ErrorName::PathAlreadyExists);
  }
  return {};
}

// What macOS starts once the bundle at installed is in place: a folder
// whose own Info.plist (binary or XML, as macOS reads it) names an
// executable in its Contents/MacOS, with the identifier and name the
// launcher read from the shipped bundle's. shown is its name as the
// messages give it.
ToolOutcome checkInstalledApp(const std::string& installed, const std::string& shown, const PlistIdentity& identity) {
  auto status = pathStatusAt(kCurrentDirectory, installed, false);
  if (!status || !S_ISDIR(status->st_mode)) {
    return failed("the archive's " + shown + " is not a folder", ErrorName::NotDir);
  }
  const std::string innerPlist = installed + "/Contents/Info.plist";
  if (auto special = notARegularFile(innerPlist)) {
    return failed("the archive's " + shown + "/Contents/Info.plist " + *special + ", so macOS cannot read it",
                  ErrorName::NotSupported);
  }
  auto bytes = readRegularFileBytes(innerPlist);
  if (!bytes) {
    return failed("the archive's " + shown + " has no readable Contents/Info.plist (" + errorText(bytes.error()) +
                      "), so macOS cannot start it",
                  bytes.error());
  }
  auto plist = readPropertyList(*bytes);
  if (!plist) {
    return failed("the archive's " + shown + "/Contents/Info.plist is no property list macOS can read",
                  ErrorName::UnexpectedNull);
  }
  auto executable = plist->stringAt("CFBundleExecutable");
  if (!executable || executable->empty()) {
    return failed("the archive's " + shown +
                      "/Contents/Info.plist names no CFBundleExecutable, so macOS "
                      "has nothing to start",
                  ErrorName::UnexpectedNull);
  }
  auto app = openDirectoryAt(kCurrentDirectory, installed, false);
  if (!app) return failedWith("the archive's " + shown + " cannot be opened", app.error());
  if (auto problem = appExecutableProblem(app->get(), *executable)) {
    return failed("the archive's " + shown + ": " + *problem, ErrorName::FileNotFound);
  }
  // The workspace is named by the shipped bundle's values, the app by its
  // own: they must be the same app.
  for (auto [key, outer] :
       {std::pair{"CFBundleIdentifier", identity.identifier}, std::pair{"CFBundleName", identity.name}}) {
    std::string inner(plist->stringAt(key).value_or(""));
    if (inner == outer) continue;
    return failed(
        "the bundle's Info.plist gives " + std::string(key) + " \"" + escapedForLine(outer) + "\", the app's own " +
            shown + "/Contents/Info.plist \"" + escapedForLine(inner) +
            "\"; the first start would install another app than its workspace is named for: pack the app again",
        ErrorName::InvalidArgument);
  }
  return {};
}

// The installed app's code signature, as macOS checks it when the app is
// first opened: the line printed, what does not hold into diagnostics.
void checkInstalledSignature(const std::string& installed, const std::string& shown, bool strict,
                             Diagnostics& diagnostics) {
  BundleSignature signature = checkBundleSignature(installed);
  std::string line = signatureLine(signature);
  printFact("signature", std::string_view(line).substr(std::string_view("signature: ").size()),
            signatureJson(signature));
  judgeSignature(signature, shown, strict, diagnostics);
}

ToolOutcome checkExtracted(Allocator& allocator, const std::string& workspace, std::string_view tarName,
                           const ArchiveListing& listing, const PlistIdentity& identity, bool strict,
                           Diagnostics& diagnostics) {
  auto opened = openDirectoryAt(kCurrentDirectory, workspace, true);
  if (!opened) return failedWith("the workspace cannot be opened", opened.error());
  FileHandle handle(std::move(*opened));
  if (ToolOutcome made = checkEntriesMade(handle.get(), listing); !made) return made;
  checkSignatureCarriers(handle.get(), listing, strict, diagnostics);
  auto listed = openDirectoryAt(handle.get(), ".", true);
  handle.close();
  if (!listed) return failed("the workspace cannot be listed", listed.error());
  std::string bundle;
  if (ToolOutcome found = findTheOneBundle(std::move(*listed), tarName, bundle); !found) return found;
  if (auto fits = checkWorkspacePaths(allocator, identity, {tarName, bundle, kBackupName}, &diagnostics); !fits) {
    return fits;
  }
  std::string shown = escapedForLine(bundle);
  if (ToolOutcome app = checkInstalledApp(workspace + "/" + bundle, shown, identity); !app) return app;
  printFact("bundle",
            shown + " (" + std::to_string(listing.entries.size()) + " entries, all made as the archive says)");
  checkInstalledSignature(workspace + "/" + bundle, shown, strict, diagnostics);
  return {};
}

// Damage in a frame without a content checksum goes unseen by the launcher
// and by this check alike.
void warnWithoutChecksums(const std::string& payload, Diagnostics& diagnostics) {
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, payload);
  if (!opened) return;
  FileHandle file(std::move(*opened));
  // What the frames are is the launcher's stage's to judge, below.
  auto frames = readPayloadFrames(file.get());
  if (!frames || frames->checksums) return;
  diagnostics.warn(payload +
                   ": its frames carry no content checksum, so damage to the payload cannot be "
                   "detected, neither here nor by a first start; pack it again (harrowmint-pack always "
                   "writes them)");
}

// The payload unpacked by the launcher's stages in folder, and the tree they
// made checked against the archive.
ToolOutcome unpackAndCheck(Allocator& allocator, const std::string& payload, const std::string& folder,
                           const PlistIdentity& identity, bool strict, Diagnostics& diagnostics) {
  StageRun run;
  // A link the launcher cannot make also stops its extraction, after the
  // warnings; they say which link, so they come first.
  Status unpacked = runUnpackStages(allocator, payload, folder, true, run);
  if (!run.warnings.empty()) {
    std::string warnings;
    for (const std::string& warning : run.warnings) warnings += "\n  Warning: " + escapedForLine(warning);
    return failed("the launcher warns while unpacking:" + warnings, ErrorName::FileSystem);
  }
  if (!unpacked) {
    return failed("the launcher would stop while unpacking: error: " + errorText(unpacked.error()), unpacked.error());
  }
  printFact("unpacked", "decompressed and extracted by the launcher's own stages");
  ArchiveListing listing = readArchive(run.tarPath);
  if (!listing.outcome) {
    return failed("the archive cannot be read back: " + errorText(listing.outcome.error()), listing.outcome.error());
  }
  if (ToolOutcome collisions = checkCaseCollisions(listing); !collisions) return collisions;
  ToolOutcome outcome = checkExtracted(allocator, unpackWorkspaceIn(folder), lastComponent(run.tarPath), listing,
                                       identity, strict, diagnostics);
  if (outcome) checkLinkTargets(listing, strict, diagnostics);
  return outcome;
}

// What the child reports: "<error> <output error>\n<message>", each error the
// number of an ErrorName or -1 for none, then each warning it found as a NUL
// and "w", each refusal as a NUL and "r", each fact it gathered as a NUL and
// "f", before the text (no message holds a NUL: names in them are escaped;
// a fact's key, text and JSON are split by the unit separator, 0x1f, which
// escaped names do not hold either).
std::string childReport(const ToolOutcome& outcome, const Diagnostics& diagnostics) {
  auto output = standardOutputFailure();
  std::string report = std::to_string(outcome ? -1 : static_cast<int>(outcome.failure().name)) + " " +
                       std::to_string(output ? static_cast<int>(*output) : -1) + "\n" +
                       (outcome ? std::string() : outcome.failure().message);
  for (const std::string& warning : diagnostics.messages(Severity::Warning)) report += std::string("\0w", 2) + warning;
  for (const std::string& refusal : diagnostics.messages(Severity::Refusal)) report += std::string("\0r", 2) + refusal;
  for (const Fact& fact : gatheredFacts())
    report += std::string("\0f", 2) + fact.key + '\x1f' + fact.text + '\x1f' + fact.json;
  return report;
}

std::optional<ErrorName> errorNumbered(long number) {
  if (number < 0 || number >= static_cast<long>(kErrorNameCount)) return std::nullopt;
  return static_cast<ErrorName>(number);
}

// The outcome of childReport's text, its warnings and refusals added to
// diagnostics and a failure of standard output noted as the child's.
ToolOutcome takeChildReport(const std::string& report, Diagnostics& diagnostics) {
  size_t newline = report.find('\n');
  char* end = nullptr;
  long error = std::strtol(report.c_str(), &end, 10);
  long output = end != nullptr ? std::strtol(end, nullptr, 10) : -1;
  if (newline == std::string::npos) {
    return failed("the unpacking ended without a result", ErrorName::Unexpected);
  }
  if (auto failure = errorNumbered(output)) noteStandardOutputFailure(*failure);
  std::string_view texts = std::string_view(report).substr(newline + 1);
  size_t cut = texts.find('\0');
  std::string message(texts.substr(0, cut));
  while (cut != std::string_view::npos && cut + 1 < texts.size()) {
    char kind = texts[cut + 1];
    texts.remove_prefix(cut + 2);
    cut = texts.find('\0');
    std::string text(texts.substr(0, cut));
    if (kind == 'r') {
      diagnostics.refuse(std::move(text));
    } else if (kind == 'f') {
      size_t first = text.find('\x1f');
      size_t second = first == std::string::npos ? first : text.find('\x1f', first + 1);
      if (second != std::string::npos)
        addFact({text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)});
    } else {
      diagnostics.warn(std::move(text));
    }
  }
  if (auto failure = errorNumbered(error)) return failed(message, *failure);
  return {};
}

// unpackAndCheck in a child process, which a signal can stop at once: the
// stages cannot be stopped halfway, but their process can be killed, and
// then nothing writes into folder any more when it is removed. The child
// prints its lines itself; its outcome comes back through a pipe.
ToolOutcome unpackInChild(Allocator& allocator, const std::string& payload, const std::string& folder,
                          const PlistIdentity& identity, bool strict, Diagnostics& diagnostics) {
  auto report = reportFromChild([&] {
    Diagnostics found;
    ToolOutcome outcome = unpackAndCheck(allocator, payload, folder, identity, strict, found);
    return childReport(outcome, found);
  });
  if (!report) {
    if (report.error() == ErrorName::OperationAborted) return ToolFailure{ErrorName::OperationAborted, {}};
    return failedWith("cannot start unpacking", report.error());
  }
  return takeChildReport(*report, diagnostics);
}

// The bundle folder and the identity the launcher's lookup reads from its
// Info.plist, into identity; the refusals of checkPlistIdentity into
// diagnostics, with a failure without a message.
ToolOutcome checkIdentity(Allocator& allocator, const std::string& bundle, Diagnostics& diagnostics,
                          PlistIdentity& identity) {
  auto status = pathStatusAt(kCurrentDirectory, bundle, true);
  if (!status || !S_ISDIR(status->st_mode)) {
    return failed(bundle + ": not a bundle folder", status ? ErrorName::NotDir : status.error());
  }
  if (auto linked = firstLinkedPart(bundle, {kContents, kInfoPlist})) {
    return failed(linkedPartProblem(bundle, *linked), ErrorName::BadPathName);
  }
  std::string plistPath = bundle + "/Contents/Info.plist";
  if (auto special = notARegularFile(plistPath)) {
    return failed(plistPath + ": " + *special + "; the launcher reads the bundle's identity from it as a file",
                  ErrorName::NotSupported);
  }
  auto plist = readRegularFile(allocator, plistPath);
  if (!plist) {
    return failed(plistPath + ": cannot be read; the launcher would stop with " + errorText(plist.error()),
                  plist.error());
  }
  auto checked = checkPlistIdentity(*plist, plistPath, diagnostics);
  // The refusals say why.
  if (!checked) return ToolFailure{checked.error(), {}};
  identity = *checked;
  printFact("identifier", escapedForLine(identity.identifier), jsonString(identity.identifier));
  printFact("name", escapedForLine(identity.name), jsonString(identity.name));
  return {};
}

// The executable the identity names, and the launcher's format.
ToolOutcome checkLauncher(const std::string& bundle, const PlistIdentity& identity, bool strict,
                          Diagnostics& diagnostics) {
  std::string executableInBundle = "Contents/MacOS/" + std::string(identity.executable);
  if (auto linked = firstLinkedPart(bundle, {kMacOS, executableInBundle})) {
    return failed(linkedPartProblem(bundle, escapedForLine(*linked)), ErrorName::BadPathName);
  }
  std::string executable = bundle + "/" + executableInBundle;
  auto launcher = pathStatusAt(kCurrentDirectory, executable, true);
  if (!launcher || !S_ISREG(launcher->st_mode) || (launcher->st_mode & 0111) == 0) {
    return failed(escapedForLine(executable) + ": no executable there, so macOS has nothing to start",
                  ErrorName::FileNotFound);
  }
  printFact("executable", "Contents/MacOS/" + escapedForLine(identity.executable),
            jsonString("Contents/MacOS/" + std::string(identity.executable)));
  auto format = checkLauncherFormat(executable, strict, diagnostics);
  if (!format) return failedWith(executable + ": cannot be read", format.error());
  printFact("launcher", format->description);
  checkMinimumSystem(*format, identity.minimumSystemVersion, bundle + "/Contents/Info.plist", strict, diagnostics);
  return {};
}

// The payload the launcher would pick, into payload, and the workspace paths
// its tar file gives.
ToolOutcome checkPayload(Allocator& allocator, const std::string& bundle, const PlistIdentity& identity,
                         Diagnostics& diagnostics, std::string& payload) {
  if (auto linked = firstLinkedPart(bundle, {kResources})) {
    return failed(linkedPartProblem(bundle, *linked), ErrorName::BadPathName);
  }
  // Which of two the launcher takes depends on the volume's listing order.
  if (auto names = bundlePayloadNames(bundle); names && names->size() > 1) {
    std::string listed;
    for (const std::string& name : *names) listed += (listed.empty() ? "" : ", ") + escapedForLine(name);
    return failed(bundle + "/Contents/Resources holds " + std::to_string(names->size()) + " payloads (" + listed +
                      "): the launcher takes whichever .zst it lists first, in an order each volume decides, so "
                      "a bundle ships exactly one",
                  ErrorName::PathAlreadyExists);
  }
  auto found = bundlePayloadPath(allocator, bundle);
  if (!found) {
    return failed(
        bundle + "/Contents/Resources: no payload (.zst); the launcher would stop with " + errorText(found.error()),
        found.error());
  }
  payload = *found;
  if (auto linked = firstLinkedPart(bundle, {"Contents/Resources/" + std::string(lastComponent(payload))})) {
    return failed(linkedPartProblem(bundle, escapedForLine(*linked)), ErrorName::BadPathName);
  }
  // A payload named X.app.zst decompresses to a tar file named X.app beside
  // the unpacked bundle: a second name like a bundle at the top of the
  // workspace, which a launcher that takes the first .app it lists could
  // install in its place.
  if (std::string_view payloadName = lastComponent(payload); payloadName.ends_with(".app.zst")) {
    return failed(payload +
                      ": a payload named *.app.zst decompresses to a tar file named like a bundle; "
                      "name it " +
                      std::string(payloadName.substr(0, payloadName.size() - 8)) + ".tar.zst",
                  ErrorName::BadPathName);
  }
  if (auto special = notARegularFile(payload)) {
    return failed(payload + ": the payload " + *special +
                      "; the launcher would read no archive from it and stop "
                      "with FileNotFound (MalformedFrame while a writer holds it open)",
                  ErrorName::NotSupported);
  }
  std::string tarName(tarNameFor(payload));
  if (auto fits = checkWorkspacePaths(allocator, identity, {tarName, kBackupName}, nullptr); !fits) return fits;
  printFact("payload", payload);
  warnWithoutChecksums(payload, diagnostics);
  return {};
}
}  // namespace

ToolOutcome verifyBundle(Allocator& allocator, std::string_view bundleArgument, bool strict, char* const* environment,
                         Diagnostics& diagnostics) {
  std::string bundle(withoutTrailingSlashes(bundleArgument));
  PlistIdentity identity;
  if (ToolOutcome read = checkIdentity(allocator, bundle, diagnostics, identity); !read) return read;
  if (ToolOutcome launcher = checkLauncher(bundle, identity, strict, diagnostics); !launcher) return launcher;
  std::string payload;
  if (ToolOutcome found = checkPayload(allocator, bundle, identity, diagnostics, payload); !found) return found;

  removeAbandonedTemporaryFolders(environment);
  // Deferred before the folder exists, so that no signal can end the tool
  // between its creation and its removal.
  deferInterruptions();
  auto temporary = makeTemporaryFolder(environment, "verify");
  if (!temporary) return failedWith("cannot make a temporary folder", temporary.error());
  const std::string& folder = temporary->path;
  ToolOutcome outcome = unpackInChild(allocator, payload, folder, identity, strict, diagnostics);
  bool removed = removeTemporaryFolder(folder);
  if (int signal = pendingInterruption(); signal != 0) {
    return failed(interruptedMessage(kInterruptibleVerify, signal, removed), ErrorName::OperationAborted);
  }
  // The refusals say why.
  if (outcome && diagnostics.refused()) outcome = ToolFailure{ErrorName::InvalidArgument, {}};
  if (outcome) printFact("verify", "a first start of " + bundle + " would succeed");
  return outcome;
}

}  // namespace harrowmint::pack
