#include "pack/readback/bundle_verification.h"

#include <string>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "pack/payload/payload_frames.h"
#include "pack/readback/download_signature.h"
#include "pack/readback/shipped_bundle_checks.h"
#include "pack/readback/unpacked_bundle_checks.h"
#include "pack/report/byte_sizes.h"
#include "pack/report/name_encoding.h"
#include "pack/report/report_record.h"
#include "pack/seal/signature_verdict.h"
#include "pack/system/child_work.h"
#include "pack/system/interruption.h"
#include "pack/system/temporary_folder.h"

namespace harrowmint::pack {

namespace {

// The child's report: what the checks tell goes to the tool's own report,
// but their facts are kept, to cross the pipe in their order.
class KeptFacts : public ToolReport {
 public:
  explicit KeptFacts(ToolReport& report) : report_(report) {}
  std::vector<Fact> facts;

  void note(std::string_view line) override { report_.note(line); }
  void fact(Fact fact) override { facts.push_back(std::move(fact)); }
  bool output(std::string_view text) override { return report_.output(text); }
  std::optional<ErrorName> outputFailure() const override { return report_.outputFailure(); }
  void outputFailedElsewhere(ErrorName error) override { report_.outputFailedElsewhere(error); }
  void tellWarnings(Diagnostics& diagnostics) override { report_.tellWarnings(diagnostics); }
  void progress(std::string_view text) override { report_.progress(text); }

 private:
  ToolReport& report_;
};

// unpackAndCheck in a child process, which a signal can stop at once: the
// stages cannot be stopped halfway, but their process can be killed, and
// then nothing writes into folder any more when it is removed. The child
// tells report its lines itself; its outcome, its problems and its facts
// come back through a pipe as one record. A child that runs past
// kVerifyTimeLimitSeconds is stopped: no real bundle takes that long, a
// hostile one must not hold the gate for ever.
constexpr int kVerifyTimeLimitSeconds = 600;

ToolOutcome unpackInChild(Allocator& allocator, const std::string& payload, const std::string& folder,
                          const PlistIdentity& identity, const TrustAnchors& anchors,
                          const std::vector<uint32_t>& launcherCpuTypes, Diagnostics& diagnostics, ToolReport& report) {
  auto sent = reportFromChild(
      [&] {
        Diagnostics found(diagnostics.strict());
        KeptFacts kept(report);
        ToolOutcome outcome =
            unpackAndCheck(allocator, payload, folder, identity, anchors, launcherCpuTypes, found, kept);
        ReportRecord record{outcome ? std::nullopt : std::optional<Problem>(outcome.failure()), found.problems(),
                            std::move(kept.facts), report.outputFailure()};
        return encodeReportRecord(record);
      },
      kVerifyTimeLimitSeconds);
  if (!sent) {
    if (sent.error() == ErrorName::OperationAborted) return fatal(ErrorName::OperationAborted, {});
    if (sent.error() == ErrorName::Timeout) {
      return fatal(ErrorName::Timeout, "the unpacking and the check of the bundle did not end within " +
                                           std::to_string(kVerifyTimeLimitSeconds / 60) +
                                           " minutes and were stopped; no real bundle takes that long");
    }
    return failedWith("cannot start unpacking", sent.error());
  }
  auto record = decodeReportRecord(*sent);
  if (!record) return fatal(ErrorName::Unexpected, "the unpacking ended without a result");
  if (record->outputFailure) report.outputFailedElsewhere(*record->outputFailure);
  for (Problem& problem : record->problems) diagnostics.add(std::move(problem));
  for (Fact& fact : record->facts) report.fact(std::move(fact));
  if (record->failure) return std::move(*record->failure);
  return {};
}

// The room the unpacking takes beside the payload: the tar file, kept, and
// the app extracted from it, each about the size that the payload's frames
// declare for their content; none when a frame declares no size.
std::optional<uint64_t> roomToUnpack(const std::string& payload) {
  auto opened = openForReading(kCurrentDirectory, payload);
  if (!opened) return std::nullopt;
  FileHandle file(std::move(*opened));
  auto frames = readPayloadFrames(file.get());
  if (!frames || !frames->contentBytes) return std::nullopt;
  return *frames->contentBytes * 2;
}

// A volume too small for the unpacking is told as such, before the stages
// run out of room and the bundle seems to blame.
ToolOutcome checkRoomToUnpack(const std::string& payload, const std::string& folder) {
  auto needed = roomToUnpack(payload);
  if (!needed) return {};
  auto available = availableBytesAt(folder);
  if (!available || *available >= *needed) return {};
  std::string parent(parentPath(folder).value_or("."));
  return fatal(ErrorName::NoSpaceLeft, "verify needs about " + formatBytes(*needed) + " free in " +
                                           escapedForLine(parent) +
                                           " for the unpacked app (the tar file and the app beside it), and has " +
                                           formatBytes(*available) + "; set TMPDIR to a folder with more room");
}
}  // namespace

ToolOutcome verifyBundle(Allocator& allocator, std::string_view bundleArgument, const TrustAnchors& anchors,
                         char* const* environment, Diagnostics& diagnostics, ToolReport& report) {
  std::string bundle(withoutTrailingSlashes(bundleArgument));
  PlistIdentity identity;
  if (ToolOutcome read = checkIdentity(allocator, bundle, diagnostics, report, identity); !read) return read;
  std::vector<uint32_t> launcherCpuTypes;
  if (ToolOutcome launcher = checkLauncher(bundle, identity, diagnostics, report, launcherCpuTypes); !launcher) {
    return launcher;
  }
  std::string payload;
  if (ToolOutcome found = checkPayload(allocator, bundle, identity, diagnostics, report, payload); !found) return found;

  removeAbandonedTemporaryFolders(environment);
  // Deferred before the folder exists, so that no signal can end the tool
  // between its creation and its removal.
  deferInterruptions();
  auto temporary = makeTemporaryFolder(environment, "verify");
  if (!temporary) return failedWith("cannot make a temporary folder", temporary.error());
  const std::string& folder = temporary->path;
  if (ToolOutcome room = checkRoomToUnpack(payload, folder); !room) {
    (void)removeTemporaryFolder(folder);
    return room;
  }
  ToolOutcome outcome =
      unpackInChild(allocator, payload, folder, identity, anchors, launcherCpuTypes, diagnostics, report);
  bool removed = removeTemporaryFolder(folder);
  if (int signal = pendingInterruption(); signal != 0) {
    return fatal(ErrorName::OperationAborted, interruptedMessage(kInterruptibleVerify, signal, removed));
  }
  if (outcome) checkDownloadSignature(bundle, anchors, diagnostics, report);
  // The refusals say why.
  if (outcome && diagnostics.refused()) outcome = fatal(ErrorName::InvalidArgument, {});
  if (outcome) {
    std::string succeeds = "a first start of " + bundle + " would succeed";
    if (appSignatureRefused(diagnostics)) succeeds += ", but macOS will refuse the app: its signature does not hold";
    report.fact({"verify", succeeds, {}});
  }
  return outcome;
}

}  // namespace harrowmint::pack
