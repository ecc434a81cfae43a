/*
 * Fills a bundle folder in steps: subfolders, launcher, plist, the icon if the plan has one, and
 * last the payload, a compressed tar of the source tree. The payload is streamed: entries pass
 * through the TarWriter, whose callback hands the bytes to the compressor, which writes to the
 * open file. The first failure ends the work and comes back as a ToolOutcome; nothing here deletes
 * what was already written.
 */
#include "pack/bundle_writer.h"

#include <thread>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "pack/console.h"
#include "pack/file_operations.h"
#include "pack/interruption.h"
#include "pack/payload_compressor.h"
#include "pack/progress_bar.h"
#include "pack/tar_writer.h"

namespace harrowmint::pack {

namespace {
// One entry of the tree into the archive.
ToolOutcome writeEntry(const PackPlan& plan, const SourceEntry& entry, TarWriter& writer) {
  // An empty relativePath is the source folder itself and gets no slash; with source "X.app", the
  // entry "Contents/a" is shown as "X.app/Contents/a".
  std::string shown = plan.source + (entry.relativePath.empty() ? "" : "/" + entry.relativePath);
  Status outcome;
  if (entry.kind == TarKind::Directory) {
    outcome = writer.addDirectory(entry.archiveName, entry.mode);
  } else if (entry.kind == TarKind::SymbolicLink) {
    outcome = writer.addSymbolicLink(entry.archiveName, entry.linkTarget);
  } else {
    // Not waiting: a FIFO put there since the walk reads as a file that changed.
    auto opened = openAt(plan.root.get(), entry.relativePath, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    // O_NOFOLLOW makes a file replaced by a symbolic link fail here, instead of the link's target
    // being packed.
    if (!opened) return failedWith(shown + ": cannot be opened", opened.error());
    FileHandle input(std::move(*opened));
    // A tar header carries the size ahead of the data, so the size from the walk is given up
    // front.
    outcome = writer.addFile(entry.archiveName, entry.mode, entry.size, input.get());
    // The walk measured the file; a different size now means it changed.
    if (!outcome && (outcome.error() == ErrorName::UnexpectedEndOfStream || outcome.error() == ErrorName::FileTooBig)) {
      return failedWith(shown + ": changed while it was being packed", outcome.error());
    }
  }
  if (!outcome) return failedWith(shown + ": cannot be packed", outcome.error());
  return {};
}

ToolOutcome writePayload(const PackPlan& plan, const PackOptions& options, const std::string& path) {
  auto created = createFileAt(kCurrentDirectory, path, 0644);
  if (!created) return failedWith(path + ": cannot be created", created.error());
  FileHandle file(std::move(*created));
  CompressionSettings settings;
  settings.level = options.level;
  // Zero or less asks for one thread per hardware thread; hardware_concurrency() may itself give 0
  // when it cannot tell, and that is passed on as it is.
  settings.threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
  settings.longMatching = options.longMatching;
  const SourceTree& tree = plan.tree;
  // The compressor gets the bare descriptor, so file is declared first and thus destroyed after
  // it.
  auto compressor = PayloadCompressor::create(file.get(), settings, tree.archiveBytes);
  if (!compressor) return failedWith("cannot set up the compressor", compressor.error());
  if (!(*compressor)->threaded()) {
    printWarning("this libzstd has no threads: compressing on one thread, slowly, and into other bytes than "
                 "a libzstd with threads gives");
  }
  ProgressBar bar(tree.archiveBytes, options.progress);
  (*compressor)->onProgress = [&bar](uint64_t done) { bar.update(done); };
  PayloadCompressor& zstd = **compressor;
  // An interruption stops the pack at the next piece of the archive.
  TarWriter writer([&zstd](std::string_view bytes) -> Status {
    if (pendingInterruption() != 0) return Failure{ErrorName::OperationAborted};
    return zstd.write(bytes);
  });

  ToolOutcome outcome;
  for (const SourceEntry& entry : tree.entries) {
    // A break and not a return, so that the bar is still finished below before the failure goes
    // out.
    if (outcome = writeEntry(plan, entry, writer); !outcome) break;
  }
  if (outcome) {
    // The end of the tar still runs through the compressor, so the writer finishes first; after a
    // failed entry neither finishes and the file stays incomplete.
    Status finished = writer.finish();
    if (finished) finished = zstd.finish();
    if (!finished) outcome = failedWith(path + ": cannot be written", finished.error());
  }
  bar.finish();
  if (!outcome) return outcome;

  printOut("payload: Contents/Resources/" + std::string(lastComponent(path)) + ", " +
           std::to_string(tree.entries.size()) + " entries, " + formatBytes(tree.archiveBytes) + " of tar in " +
           formatBytes(zstd.bytesOut()) + " (level " + std::to_string(options.level) + ", window 2^" +
           std::to_string(payloadWindowLog(options.level, tree.archiveBytes, options.longMatching)) +
           (options.longMatching ? ", long matching" : "") + ")");
  return {};
}
}  // namespace

ToolOutcome writeBundle(const PackPlan& plan, const PackOptions& options, const std::string& folder) {
  // Parents stand before their children, so a parent is there when its child is made; folder
  // itself is not created here.
  for (const char* sub : {"/Contents", "/Contents/MacOS", "/Contents/Resources"}) {
    if (auto made = makeDirectoryAt(kCurrentDirectory, folder + sub, 0755); !made) {
      return failedWith(folder + sub + ": cannot be created", made.error());
    }
  }
  std::string executable = folder + "/Contents/MacOS/" + std::string(plan.identity.executable);
  if (auto copied = copyFile(plan.launcher, executable, 0755); !copied) {
    return failedWith("cannot copy the launcher " + plan.launcher, copied.error());
  }
  if (auto copied = copyFile(plan.plistPath, folder + "/Contents/Info.plist", 0644); !copied) {
    return failedWith("cannot copy " + plan.plistPath, copied.error());
  }
  if (plan.iconName) {
    std::string from = plan.source + "/Contents/Resources/" + *plan.iconName;
    if (auto copied = copyFile(from, folder + "/Contents/Resources/" + *plan.iconName, 0644); !copied) {
      return failedWith("cannot copy the icon " + from, copied.error());
    }
  }
  // Cuts the last four characters, so "Demo.app" gives "Demo.tar.zst"; bundleName has to end in a
  // suffix of that length.
  std::string payloadName = plan.bundleName.substr(0, plan.bundleName.size() - 4) + ".tar.zst";
  return writePayload(plan, options, folder + "/Contents/Resources/" + payloadName);
}

}  // namespace harrowmint::pack
