/*
 * Checks a bundle as it lies on disk, each check returning at its first fatal problem and
 * reporting what passed as facts. checkIdentity must run first: it fills the identity from which
 * checkLauncher takes the executable's name and the minimum system, and checkPayload the
 * identifier and name for the workspace paths. Problems that need not stop the run go into
 * diagnostics, while the launcher's CPU types and the payload's path are handed back to the caller
 * for checking the unpacked app.
 */
#include "pack/readback/shipped_bundle_checks.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/workspace_layout.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/bundle/workspace_limits.h"
#include "pack/macho/architecture_cut.h"
#include "pack/macho/macho_format.h"
#include "pack/macho/minimum_system.h"
#include "pack/payload/payload_frames.h"
#include "pack/report/name_encoding.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

namespace {
// Damage in a frame without a content checksum goes unseen by the launcher
// and by verify alike.
void warnWithoutChecksums(const std::string& payload, Diagnostics& diagnostics) {
  // Failing to open the payload or to read its frames is no finding here; this function adds
  // nothing but the one warning.
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, payload);
  if (!opened) return;
  FileHandle file(std::move(*opened));
  // What the frames are is the launcher's stage's to judge, later.
  auto frames = readPayloadFrames(file.get());
  if (!frames || frames->checksums) return;
  diagnostics.warn(payload +
                   ": its frames carry no content checksum, so damage to the payload cannot be "
                   "detected, neither here nor by a first start; pack it again (harrowmint-pack always "
                   "writes them)");
}
}  // namespace

ToolOutcome checkIdentity(Allocator& allocator, const std::string& bundle, Diagnostics& diagnostics, ToolReport& report,
                          PlistIdentity& identity) {
  auto status = pathStatusAt(kCurrentDirectory, bundle, true);
  // Two ways to fail: without a status the error is the one the call gave, such as for a missing
  // path; a status that is not a folder's becomes NotDir.
  if (!status || !S_ISDIR(status->st_mode)) {
    return fatal(status ? ErrorName::NotDir : status.error(), bundle + ": not a bundle folder");
  }
  // Checked before the plist is read, because opening it by its path would follow a linked
  // Contents without notice.
  if (auto linked = firstLinkedPart(bundle, {kContents, kInfoPlist})) return linked->as(Severity::Fatal);
  std::string plistPath = inBundle(bundle, kInfoPlist);
  std::optional<Problem> special;
  auto plist = readRegularFile(allocator, plistPath, &special);
  // Tested before plist itself: special holds the exact reason when the path is not a regular
  // file, which a bare read error would lose.
  if (special) {
    return fatal(special->name,
                 plistPath + ": " + special->what + "; the launcher reads the bundle's identity from it as a file");
  }
  if (!plist) {
    return fatal(plist.error(), plistPath + ": cannot be read; the launcher would stop with", Naming::AfterWord);
  }
  auto checked = checkPlistIdentity(*plist, plistPath, diagnostics);
  // The refusals say why.
  if (!checked) return fatal(checked.error(), {});
  identity = *checked;
  report.fact({"identifier", std::string(identity.identifier), {}});
  report.fact({"name", std::string(identity.name), {}});
  return {};
}

ToolOutcome checkLauncher(const std::string& bundle, const PlistIdentity& identity, Diagnostics& diagnostics,
                          ToolReport& report, std::vector<uint32_t>& launcherCpuTypes) {
  std::string executableInBundle = inBundle(kMacOS, identity.executable);
  if (auto linked = firstLinkedPart(bundle, {kMacOS, executableInBundle})) return linked->as(Severity::Fatal);
  std::string executable = bundle + "/" + executableInBundle;
  auto launcher = pathStatusAt(kCurrentDirectory, executable, true);
  // Any one of the three execute bits is enough: mode 0744 passes, 0644 does not.
  if (!launcher || !S_ISREG(launcher->st_mode) || (launcher->st_mode & 0111) == 0) {
    return fatal(ErrorName::FileNotFound,
                 escapedForLine(executable) + ": no executable there, so macOS has nothing to start");
  }
  report.fact({"executable", executableInBundle, {}});
  auto file = readLauncherFile(executable);
  if (!file) return failedWith(executable + ": cannot be read", file.error());
  auto format = describeLauncher(file->bytes, file->size);
  judgeLauncherFormat(executable, format, diagnostics);
  // A launcher macOS would not start at all is judged as such, not by
  // where it would run.
  if (format.startsOnMac) launcherCpuTypes = cpuTypesOf(file->bytes, file->size);
  report.fact({"launcher", format.description(), {}});
  checkMinimumSystem(format, identity.minimumSystemVersion, inBundle(bundle, kInfoPlist), diagnostics);
  return {};
}

ToolOutcome checkPayload(Allocator& allocator, const std::string& bundle, const PlistIdentity& identity,
                         Diagnostics& diagnostics, ToolReport& report, std::string& payload) {
  if (ToolOutcome found = findPayload(allocator, bundle, payload); !found) return found;
  std::string tarName(tarNameFor(payload));
  // The app's own folder name is not known until extraction, so only the tar file and the backup
  // are measured now. A result milder than a refusal is dropped here, because checkExtracted
  // judges the paths again with the app's name and adds it there.
  auto fit = judgeWorkspacePaths(allocator, identity.identifier, identity.name, {tarName, kBackupName});
  if (fit && fit->severity == Severity::Refusal) return fit->as(Severity::Fatal);
  report.fact({"payload", payload, {}});
  warnWithoutChecksums(payload, diagnostics);
  return {};
}

}  // namespace harrowmint::pack
