#include "pack/packing/bundle_writer.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/platform.h"
#include "launcher/base/process_calls.h"
#include "launcher/base/timestamp.h"
#include "launcher/base/workspace_layout.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/payload/payload_compressor.h"
#include "pack/payload/tar_writer.h"
#include "pack/report/byte_sizes.h"
#include "pack/report/progress_bar.h"
#include "pack/system/file_operations.h"
#include "pack/system/interruption.h"
#include "pack/system/open_below.h"

namespace harrowmint::pack {

namespace {
// What the compressing thread works with, all of it its own: when a signal
// ends the pack, the thread is left running until the process ends moments
// later, and this record with it, so nothing in it may belong to a caller
// that returns in the meantime.
struct CompressionJob {
  std::string source;  // SOURCE as shown in messages
  FileHandle root;     // a duplicate of the plan's handle on SOURCE
  SourceTree tree;     // a copy of the plan's
  FileHandle payload;
  std::unique_ptr<PayloadCompressor> compressor;
  std::atomic<uint64_t> compressed{0};
  // Set by the thread before it writes to done.
  ToolOutcome outcome;
  uint64_t payloadBytes = 0;
  std::string payloadPath;
  FileHandle doneRead;
  FileHandle doneWrite;
};

// One entry of the tree into the archive.
ToolOutcome writeEntry(const CompressionJob& job, const SourceEntry& entry, TarWriter& writer) {
  std::string shown = job.source + (entry.relativePath.empty() ? "" : "/" + entry.relativePath);
  Status outcome;
  if (entry.kind == TarEntryKind::Directory) {
    outcome = writer.addDirectory(entry.archiveName, entry.mode, entry.modified);
  } else if (entry.kind == TarEntryKind::SymbolicLink) {
    outcome = writer.addSymbolicLink(entry.archiveName, entry.linkTarget, entry.modified);
  } else {
    // From SOURCE's own handle, no link followed in any component: a folder
    // replaced by a link since the walk cannot lead outside SOURCE. Not
    // waiting: a FIFO put there reads as a file that changed.
    auto opened = openBelow(job.root.get(), entry.relativePath, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!opened) {
      if (opened.error() == ErrorName::SymLinkLoop || opened.error() == ErrorName::NotDir ||
          opened.error() == ErrorName::FileNotFound) {
        return failedWith(shown + ": changed while it was being packed", opened.error());
      }
      return failedWith(shown + ": cannot be opened", opened.error());
    }
    FileHandle input(std::move(*opened));
    // Only the file the walk measured: another put in its place (a folder
    // on the way swapped for one elsewhere) is a change like any other.
    auto status = fileStatus(input.get());
    if (!status) return failedWith(shown + ": cannot be examined", status.error());
    if (status->st_dev != entry.device || status->st_ino != entry.inode || !S_ISREG(status->st_mode) ||
        static_cast<uint64_t>(status->st_size) != entry.size) {
      return failedWith(shown + ": changed while it was being packed", ErrorName::FileNotFound);
    }
    outcome = writer.addFile(entry.archiveName, entry.mode, entry.size, input.get(), entry.modified);
    // The walk measured the file; a different size now means it changed.
    if (!outcome && (outcome.error() == ErrorName::UnexpectedEndOfStream || outcome.error() == ErrorName::FileTooBig)) {
      return failedWith(shown + ": changed while it was being packed", outcome.error());
    }
  }
  if (!outcome) return failedWith(shown + ": cannot be packed", outcome.error());
  return {};
}

// The compressing thread: the tree as one tar through libzstd into the
// payload, then the compressor freed, which waits for libzstd's workers,
// and only then the notice on done. The waiting thread thus never waits
// inside libzstd and stays free to answer a signal.
void compressTree(CompressionJob& job) {
  PayloadCompressor& zstd = *job.compressor;
  zstd.onProgress = [&job](uint64_t done) { job.compressed.store(done, std::memory_order_relaxed); };
  ToolOutcome outcome;
  {
    auto toCompressor = [&zstd](std::string_view bytes) { return zstd.write(bytes); };
    TarWriter writer(toCompressor);
    for (const SourceEntry& entry : job.tree.entries) {
      if (outcome = writeEntry(job, entry, writer); !outcome) break;
    }
    if (outcome) {
      Status finished = writer.finish();
      if (finished) finished = zstd.finish();
      if (!finished) outcome = failedWith(job.payloadPath + ": cannot be written", finished.error());
    }
  }
  job.outcome = std::move(outcome);
  job.payloadBytes = zstd.bytesOut();
  job.compressor.reset();
  (void)writeAll(job.doneWrite.get(), std::string_view("!", 1));
}

// The settings a pack compresses with: those of the options, else the
// level for the tar's size and a worker per processor it may run on.
CompressionSettings compressionSettings(const PackPlan& plan, const PackOptions& options) {
  CompressionSettings settings;
  settings.level = options.level > 0 ? options.level : defaultLevel(plan.tree.archiveBytes);
  settings.threads = options.threads > 0 ? options.threads : static_cast<int>(platform::usableProcessorCount());
  settings.longMatching = options.longMatching;
  return settings;
}

// Everything the compressing thread needs, made before it starts: its own
// handle on SOURCE and copy of the tree, the notice pipe, the payload file
// created at path and the compressor over it.
ToolOutcome prepareCompression(const PackPlan& plan, const CompressionSettings& settings, const std::string& path,
                               CompressionJob& job) {
  job.source = plan.source;
  job.tree = plan.tree;
  job.payloadPath = path;
  auto root = duplicateHandle(plan.root.get());
  if (!root) return failedWith(plan.source + ": cannot be read", root.error());
  job.root = std::move(*root);
  auto done = makeCloseOnExecPipe();
  if (!done) return failedWith("cannot start compressing", done.error());
  job.doneRead = std::move(done->readEnd);
  job.doneWrite = std::move(done->writeEnd);

  auto created = createFileAt(kCurrentDirectory, path, 0644);
  if (!created) return failedWith(path + ": cannot be created", created.error());
  job.payload = std::move(*created);
  auto compressor = PayloadCompressor::create(job.payload.get(), settings, plan.tree.archiveBytes);
  if (!compressor) return failedWith("cannot set up the compressor", compressor.error());
  job.compressor = std::move(*compressor);
  return {};
}

// Runs the job on a thread of its own while this one draws the progress and
// waits for it, or for a signal. Returns the payload's size in
// payloadBytes.
ToolOutcome compressWithProgress(std::unique_ptr<CompressionJob> job, uint64_t archiveBytes, ProgressStyle progress,
                                 ToolReport& report, uint64_t& payloadBytes) {
  ProgressBar bar(archiveBytes, progress, report, monotonicTimestamp());
  std::thread worker(compressTree, std::ref(*job));
  for (;;) {
    auto woke = waitForWork(job->doneRead.get(), bar.enabled() ? 100 : -1);
    if (woke && *woke == Wakening::Interrupted) {
      // The process ends by the signal once the caller has removed the
      // working folder; the thread holds nothing of the caller's and
      // creates nothing on disk, so it is left to that end.
      worker.detach();
      (void)job.release();
      bar.finish(monotonicTimestamp());
      return fatal(ErrorName::OperationAborted, {});
    }
    if (!woke || *woke == Wakening::WorkDone) break;
    bar.update(job->compressed.load(std::memory_order_relaxed), monotonicTimestamp());
  }
  worker.join();
  if (!job->outcome) {
    bar.finish(monotonicTimestamp());
    return job->outcome;
  }
  bar.update(archiveBytes, monotonicTimestamp());
  bar.finish(monotonicTimestamp());
  payloadBytes = job->payloadBytes;
  return {};
}

ToolOutcome writePayload(const PackPlan& plan, const PackOptions& options, const std::string& path,
                         ToolReport& report) {
  CompressionSettings settings = compressionSettings(plan, options);
  auto job = std::make_unique<CompressionJob>();
  if (ToolOutcome prepared = prepareCompression(plan, settings, path, *job); !prepared) return prepared;
  if (!job->compressor->threaded()) {
    // Told at once, before the progress it explains, and alone: what the
    // verb found before waits for its end.
    Diagnostics now;
    now.warn(
        "this libzstd has no threads: compressing on one thread, slowly, and into other bytes than a libzstd "
        "with threads gives");
    report.tellWarnings(now);
  }
  const uint64_t archiveBytes = plan.tree.archiveBytes;
  uint64_t payloadBytes = 0;
  if (ToolOutcome compressed =
          compressWithProgress(std::move(job), archiveBytes, options.progress, report, payloadBytes);
      !compressed) {
    return compressed;
  }

  report.note("payload: " + inBundle(kResources, lastComponent(path)) + ", " +
              std::to_string(plan.tree.entries.size()) + " entries, " + formatBytes(archiveBytes) + " of tar in " +
              formatBytes(payloadBytes) + " (level " + std::to_string(settings.level) + ", window 2^" +
              std::to_string(payloadWindowLog(settings.level, archiveBytes, options.longMatching)) +
              (options.longMatching ? ", long matching" : "") + ")");
  return {};
}
}  // namespace

ToolOutcome writeBundle(const PackPlan& plan, const PackOptions& options, const std::string& folder,
                        ToolReport& report) {
  for (std::string_view part : {kContents, kMacOS, kResources}) {
    if (auto made = makeDirectoryAt(kCurrentDirectory, inBundle(folder, part), 0755); !made) {
      return failedWith(inBundle(folder, part) + ": cannot be created", made.error());
    }
  }
  std::string executable = inBundle(folder, kMacOS, plan.identity.executable);
  if (plan.launcherBytes) {
    if (auto written = writeWholeFile(executable, *plan.launcherBytes, 0755); !written) {
      return failedWith("cannot write the launcher cut from " + plan.launcher, written.error());
    }
  } else if (auto copied = copyFile(plan.launcher, executable, 0755); !copied) {
    return failedWith("cannot copy the launcher " + plan.launcher, copied.error());
  }
  // The bytes the checks read (the XML form of a binary one), not the file
  // read again.
  if (auto written = writeWholeFile(inBundle(folder, kInfoPlist), plan.plistText, 0644); !written) {
    return failedWith("cannot copy " + plan.plistPath, written.error());
  }
  if (plan.iconName) {
    std::string from = inBundle(plan.source, kResources, *plan.iconName);
    Status copied;
    auto opened = openBelow(plan.root.get(), inBundle(kResources, *plan.iconName), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!opened) {
      copied = opened.failure();
    } else if (auto status = fileStatus(opened->get()); !status || !S_ISREG(status->st_mode)) {
      copied = status ? Failure{ErrorName::NotSupported} : status.failure();
    } else {
      copied = copyOpenFile(opened->get(), inBundle(folder, kResources, *plan.iconName), 0644);
    }
    if (!copied) return failedWith("cannot copy the icon " + from, copied.error());
  }
  return writePayload(plan, options, inBundle(folder, kResources, payloadNameFor(plan.bundleName)), report);
}

}  // namespace harrowmint::pack
