#include "pack/readback/bundle_verification.h"

#include <cstdlib>
#include <string>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "pack/payload/payload_frames.h"
#include "pack/payload/unpacking_stages.h"
#include "pack/readback/shipped_bundle_checks.h"
#include "pack/readback/unpacked_bundle_checks.h"
#include "pack/report/byte_sizes.h"
#include "pack/report/name_encoding.h"
#include "pack/system/child_work.h"
#include "pack/system/interruption.h"
#include "pack/system/temporary_folder.h"

namespace harrowmint::pack {

namespace {

// What the child reports: "<error> <output error>\n<message>", each error the
// number of an ErrorName or -1 for none, then each warning it found as a NUL
// and "w", each refusal as a NUL and "r", each fact it kept as a NUL and
// "f", before the text (no message holds a NUL: names in them are escaped;
// a fact's key, text and JSON are split by the unit separator, 0x1f, which
// escaped names do not hold either).
std::string childReport(const ToolOutcome& outcome, const Diagnostics& diagnostics, const ToolReport& report) {
  auto output = report.outputFailure();
  std::string text = std::to_string(outcome ? -1 : static_cast<int>(outcome.failure().name)) + " " +
                     std::to_string(output ? static_cast<int>(*output) : -1) + "\n" +
                     (outcome ? std::string() : outcome.failure().message());
  for (const std::string& warning : diagnostics.messages(Severity::Warning)) text += std::string("\0w", 2) + warning;
  for (const std::string& refusal : diagnostics.messages(Severity::Refusal)) text += std::string("\0r", 2) + refusal;
  for (const Fact& fact : report.keptFacts())
    text += std::string("\0f", 2) + fact.key + '\x1f' + fact.text + '\x1f' + fact.json;
  return text;
}

std::optional<ErrorName> errorNumbered(long number) {
  if (number < 0 || number >= static_cast<long>(kErrorNameCount)) return std::nullopt;
  return static_cast<ErrorName>(number);
}

// One of childReport's texts after the message, of kind: into diagnostics,
// or a fact into report.
void takeChildText(char kind, std::string text, Diagnostics& diagnostics, ToolReport& report) {
  if (kind == 'r') {
    diagnostics.refuse(std::move(text));
  } else if (kind == 'f') {
    size_t first = text.find('\x1f');
    size_t second = first == std::string::npos ? first : text.find('\x1f', first + 1);
    if (second != std::string::npos)
      report.fact({text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)});
  } else {
    diagnostics.warn(std::move(text));
  }
}

// The outcome of childReport's text, its warnings and refusals added to
// diagnostics, its facts and a failure of standard output to report.
ToolOutcome takeChildReport(const std::string& text, Diagnostics& diagnostics, ToolReport& report) {
  size_t newline = text.find('\n');
  char* end = nullptr;
  long error = std::strtol(text.c_str(), &end, 10);
  long output = end != nullptr ? std::strtol(end, nullptr, 10) : -1;
  if (newline == std::string::npos) return fatal(ErrorName::Unexpected, "the unpacking ended without a result");
  if (auto failure = errorNumbered(output)) report.outputFailedElsewhere(*failure);
  std::string_view texts = std::string_view(text).substr(newline + 1);
  size_t cut = texts.find('\0');
  std::string message(texts.substr(0, cut));
  while (cut != std::string_view::npos && cut + 1 < texts.size()) {
    char kind = texts[cut + 1];
    texts.remove_prefix(cut + 2);
    cut = texts.find('\0');
    takeChildText(kind, std::string(texts.substr(0, cut)), diagnostics, report);
  }
  if (auto failure = errorNumbered(error)) return fatal(*failure, message);
  return {};
}

// unpackAndCheck in a child process, which a signal can stop at once: the
// stages cannot be stopped halfway, but their process can be killed, and
// then nothing writes into folder any more when it is removed. The child
// tells report its lines itself; its outcome, and the facts it kept, come
// back through a pipe.
ToolOutcome unpackInChild(Allocator& allocator, const std::string& payload, const std::string& folder,
                          const PlistIdentity& identity, const std::vector<uint32_t>& launcherCpuTypes,
                          Diagnostics& diagnostics, ToolReport& report) {
  auto sent = reportFromChild([&] {
    // What the parent has kept is its own to report, not the child's.
    report.forgetFacts();
    Diagnostics found(diagnostics.strict());
    ToolOutcome outcome = unpackAndCheck(allocator, payload, folder, identity, launcherCpuTypes, found, report);
    return childReport(outcome, found, report);
  });
  if (!sent) {
    if (sent.error() == ErrorName::OperationAborted) return fatal(ErrorName::OperationAborted, {});
    return failedWith("cannot start unpacking", sent.error());
  }
  return takeChildReport(*sent, diagnostics, report);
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

ToolOutcome verifyBundle(Allocator& allocator, std::string_view bundleArgument, char* const* environment,
                         Diagnostics& diagnostics, ToolReport& report) {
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
  ToolOutcome outcome = unpackInChild(allocator, payload, folder, identity, launcherCpuTypes, diagnostics, report);
  bool removed = removeTemporaryFolder(folder);
  if (int signal = pendingInterruption(); signal != 0) {
    return fatal(ErrorName::OperationAborted, interruptedMessage(kInterruptibleVerify, signal, removed));
  }
  // The refusals say why.
  if (outcome && diagnostics.refused()) outcome = fatal(ErrorName::InvalidArgument, {});
  if (outcome) report.fact({"verify", "a first start of " + bundle + " would succeed", {}});
  return outcome;
}

}  // namespace harrowmint::pack
