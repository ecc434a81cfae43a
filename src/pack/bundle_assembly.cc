#include "pack/bundle_assembly.h"

#include <sys/stat.h>

#include <thread>

#include "launcher/bundle_location.h"
#include "launcher/file_calls.h"
#include "launcher/path_rules.h"
#include "launcher/platform.h"
#include "launcher/remove_tree.h"
#include "pack/app_executable.h"
#include "pack/console.h"
#include "pack/hidden_sibling.h"
#include "pack/interruption.h"
#include "pack/launcher_format.h"
#include "pack/payload_compressor.h"
#include "pack/plist_identity.h"
#include "pack/progress_bar.h"
#include "pack/source_walk.h"
#include "pack/tar_writer.h"

namespace harrowmint::pack {

namespace {
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string errorText(ErrorName error) { return std::string(errorNameText(error)); }

std::string parentOf(std::string_view path) {
  auto parent = parentPath(path);
  return parent ? std::string(*parent) : std::string(".");
}

bool exists(std::string_view path) { return pathStatusAt(kCurrentDirectory, path, false).ok(); }

// A hidden sibling name that nothing holds yet, for renaming an old OUTPUT aside.
Result<std::string> freeSiblingName(std::string_view parent, std::string_view base, std::string_view tag) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = hiddenSiblingPath(parent, base, tag, attempt);
    if (!exists(path)) return path;
  }
  return Failure{ErrorName::PathAlreadyExists};
}

// Why path may not be replaced, when it may not: only a bundle is, a real
// folder (no link) with Contents/Info.plist, so that --force can never take
// a file or someone's folder that merely has the name.
std::optional<std::string> notABundle(const std::string& path, const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "is a symbolic link, not an app bundle";
  if (!S_ISDIR(status.st_mode)) return "is a file, not an app bundle";
  auto contents = pathStatusAt(kCurrentDirectory, path + "/Contents", false);
  auto plist = pathStatusAt(kCurrentDirectory, path + "/Contents/Info.plist", false);
  if (!contents || !S_ISDIR(contents->st_mode) || !plist || !S_ISREG(plist->st_mode)) {
    return "is a folder but not an app bundle (it has no Contents/Info.plist)";
  }
  return std::nullopt;
}

// Canonical form of a path that may not exist yet: its parent resolved.
std::optional<std::string> canonicalTarget(std::string_view path) {
  PathBuffer buffer;
  std::string parent = parentOf(path);
  auto resolved = realPath(parent, buffer);
  if (!resolved) return std::nullopt;
  std::string result(*resolved);
  if (result != "/") result += "/";
  return result + std::string(lastComponent(path));
}

bool isWithin(std::string_view inner, std::string_view outer) {
  return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

class Assembly {
 public:
  Assembly(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics)
      : allocator_(allocator), options_(options), diagnostics_(diagnostics) {}

  ~Assembly() {
    if (root_ >= 0) closeHandle(root_);
  }

  Status check();
  Status build();

 private:
  Status refuse(std::string message) {
    diagnostics_.refuse(std::move(message));
    return Failure{ErrorName::InvalidArgument};
  }
  Status fail(std::string message, ErrorName error) {
    diagnostics_.fail(std::move(message) + " (" + errorText(error) + ")");
    return Failure{error};
  }
  void checkOutput();
  void removeAbandoned();
  Status writeBundle(const std::string& folder);
  Status writePayload(const std::string& path);
  Status putInPlace(const std::string& folder);
  void removeReplaced(const std::string& path);

  Allocator& allocator_;
  const PackOptions& options_;
  Diagnostics& diagnostics_;
  std::string source_, output_, outputParent_, bundleName_, launcher_, plistPath_, launcherFormat_;
  PlistIdentity identity_;
  std::optional<std::string> iconName_;
  SourceTree tree_;
  int root_ = -1;
  bool replacing_ = false;
};

Status Assembly::check() {
  source_ = withoutTrailingSlashes(options_.source);
  output_ = withoutTrailingSlashes(options_.output);
  bundleName_ = std::string(lastComponent(source_));
  if (!bundleName_.ends_with(".app") || bundleName_.size() <= 4) {
    return refuse(source_ + ": the source must be an app bundle, a folder whose name ends in .app");
  }
  if (bundleName_ == "backup.app") {
    return refuse(source_ + ": an app named backup.app cannot be shipped: the launcher keeps the bundle it "
                            "replaces under that name in the same folder; rename the app");
  }
  if (bundleName_.size() + 1 > kTarNameField) {
    return refuse(source_ + ": the bundle's name is over 99 bytes, too long for the archive");
  }
  auto root = openDirectoryAt(kCurrentDirectory, source_, true);
  if (!root) return refuse(source_ + ": cannot open the source folder (" + errorText(root.error()) + ")");
  root_ = *root;

  plistPath_ = source_ + "/Contents/Info.plist";
  auto plist = readWholeFile(allocator_, plistPath_);
  if (!plist) return refuse(plistPath_ + ": cannot be read (" + errorText(plist.error()) + ")");
  auto identity = checkPlistIdentity(*plist, plistPath_, diagnostics_);
  if (identity) {
    identity_ = *identity;
    if (auto problem = appExecutableProblem(source_, identity_.executable)) {
      diagnostics_.refuse(source_ + ": " + *problem + "; the installed app could not be started");
    }
  }

  if (identity && identity_.iconFile && !identity_.iconFile->empty()) {
    std::string icon(*identity_.iconFile);
    std::string resources = source_ + "/Contents/Resources/";
    if (icon.find('/') != std::string::npos || icon == "." || icon == "..") {
      diagnostics_.warn(plistPath_ + ": CFBundleIconFile \"" + icon + "\" is not a file name; the bundle gets no icon");
    } else if (icon.find('.') == std::string::npos && exists(resources + icon + ".icns")) {
      iconName_ = icon + ".icns";
    } else if (exists(resources + icon)) {
      iconName_ = icon;
    } else {
      diagnostics_.warn(plistPath_ + ": CFBundleIconFile names \"" + icon +
                        "\", which is not in Contents/Resources; the bundle gets no icon");
    }
  }

  if (!options_.launcher.empty()) {
    launcher_ = options_.launcher;
  } else {
    auto beside = defaultLauncherPath(allocator_);
    if (!beside) {
      return refuse("cannot find the launcher beside this tool, nor at ../libexec/harrowmint/launcher from its folder (" +
                    errorText(beside.error()) + "); name it with --launcher PATH");
    }
    launcher_ = *beside;
  }
  auto launcherStatus = pathStatusAt(kCurrentDirectory, launcher_, true);
  if (!launcherStatus) {
    diagnostics_.refuse(launcher_ + ": no launcher there (" + errorText(launcherStatus.error()) + "); build it, or name it with --launcher PATH");
  } else if (!S_ISREG(launcherStatus->st_mode) || (launcherStatus->st_mode & 0111) == 0) {
    diagnostics_.refuse(launcher_ + ": the launcher must be an executable file");
  } else if (auto format = checkLauncherFormat(launcher_, options_.strict, diagnostics_); !format) {
    diagnostics_.refuse(launcher_ + ": the launcher cannot be read (" + errorText(format.error()) + ")");
  } else {
    launcherFormat_ = format->description;
  }

  checkOutput();

  WalkOptions walkOptions;
  walkOptions.strict = options_.strict;
  walkOptions.shownRoot = source_;
  auto tree = walkSource(root_, bundleName_, walkOptions, diagnostics_);
  if (!tree) return refuse(source_ + ": cannot be read (" + errorText(tree.error()) + ")");
  tree_ = std::move(*tree);
  if (diagnostics_.refused()) return Failure{ErrorName::InvalidArgument};
  return {};
}

void Assembly::checkOutput() {
  std::string name(lastComponent(output_));
  if (name.empty() || name == "." || name == "..") {
    diagnostics_.refuse(output_ + ": names a folder to write into, not the bundle to make; give OUTPUT a name that "
                                  "ends in .app");
    return;
  }
  if (!name.ends_with(".app") || name.size() <= 4) {
    diagnostics_.refuse(output_ + ": the output must be an app bundle, a name that ends in .app");
    return;
  }
  outputParent_ = parentOf(output_);
  auto parentStatus = pathStatusAt(kCurrentDirectory, outputParent_, true);
  if (!parentStatus || !S_ISDIR(parentStatus->st_mode)) {
    diagnostics_.refuse(output_ + ": its folder " + outputParent_ + " does not exist");
    return;
  }
  auto status = pathStatusAt(kCurrentDirectory, output_, false);
  if (!status && status.error() != ErrorName::FileNotFound) {
    diagnostics_.refuse(output_ + ": cannot be examined (" + errorText(status.error()) + ")");
    return;
  }
  replacing_ = status.ok();
  if (replacing_) {
    if (auto problem = notABundle(output_, *status)) {
      diagnostics_.refuse(output_ + ": " + *problem + "; --force replaces only an app bundle, so nothing there is "
                                                      "touched: move it away or name another OUTPUT");
    } else if (!options_.force) {
      diagnostics_.refuse(output_ + ": already exists; add --force to replace it");
    }
  }

  // Compared on canonical paths, so that no spelling through links or ".."
  // lets a replacement take the source or the folder the tool runs in.
  auto canonicalSource = canonicalTarget(source_);
  auto canonicalOutput = canonicalTarget(output_);
  if (!canonicalSource || !canonicalOutput) return;
  PathBuffer buffer;
  auto realSource = realPath(source_, buffer);
  std::string sourcePath = realSource ? std::string(*realSource) : *canonicalSource;
  if (*canonicalOutput == sourcePath) {
    diagnostics_.refuse(output_ + ": is the source itself; name another OUTPUT");
  } else if (isWithin(*canonicalOutput, sourcePath)) {
    diagnostics_.refuse(output_ + ": the output must not lie inside the source " + source_);
  } else if (replacing_ && isWithin(sourcePath, *canonicalOutput)) {
    diagnostics_.refuse(output_ + ": the source " + source_ + " lies inside it, and --force would remove it");
  }
  PathBuffer here;
  auto current = realPath(".", here);
  if (replacing_ && current && isWithin(*current, *canonicalOutput)) {
    diagnostics_.refuse(output_ + ": is or holds the current folder, which --force would remove; run the tool "
                                  "from another folder");
  }
}

Status Assembly::writePayload(const std::string& path) {
  auto file = createFileAt(kCurrentDirectory, path, 0644);
  if (!file) return fail(path + ": cannot be created", file.error());
  CompressionSettings settings;
  settings.level = options_.level;
  settings.threads = options_.threads > 0 ? options_.threads : static_cast<int>(std::thread::hardware_concurrency());
  settings.longMatching = options_.longMatching;
  auto compressor = PayloadCompressor::create(*file, settings, tree_.archiveBytes);
  if (!compressor) {
    closeHandle(*file);
    return fail("cannot set up the compressor", compressor.error());
  }
  if (!(*compressor)->threaded()) {
    printWarning("this libzstd has no threads: compressing on one thread, slowly, and into other bytes than "
                 "a libzstd with threads gives");
  }
  ProgressBar bar(tree_.archiveBytes, options_.progress);
  (*compressor)->onProgress = [&bar](uint64_t done) { bar.update(done); };
  PayloadCompressor& zstd = **compressor;
  // An interruption stops the pack at the next piece of the archive.
  TarWriter writer([&zstd](std::string_view bytes) -> Status {
    if (pendingInterruption() != 0) return Failure{ErrorName::OperationAborted};
    return zstd.write(bytes);
  });

  Status outcome;
  for (const SourceEntry& entry : tree_.entries) {
    std::string shown = source_ + (entry.relativePath.empty() ? "" : "/" + entry.relativePath);
    if (entry.kind == TarKind::Directory) {
      outcome = writer.addDirectory(entry.archiveName, entry.mode);
    } else if (entry.kind == TarKind::SymbolicLink) {
      outcome = writer.addSymbolicLink(entry.archiveName, entry.linkTarget);
    } else {
      auto input = openAt(root_, entry.relativePath, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
      if (!input) {
        outcome = fail(shown + ": cannot be opened", input.error());
        break;
      }
      outcome = writer.addFile(entry.archiveName, entry.mode, entry.size, *input);
      closeHandle(*input);
      if (!outcome) {
        ErrorName error = outcome.error();
        if (error == ErrorName::UnexpectedEndOfStream || error == ErrorName::FileTooBig) {
          outcome = fail(shown + ": changed while it was being packed", error);
        } else {
          outcome = fail(shown + ": cannot be packed", error);
        }
        break;
      }
    }
    if (!outcome) {
      outcome = fail(shown + ": cannot be packed", outcome.error());
      break;
    }
  }
  if (outcome) outcome = writer.finish();
  if (outcome) outcome = zstd.finish();
  if (!outcome && diagnostics_.errors.empty()) outcome = fail(path + ": cannot be written", outcome.error());
  bar.finish();
  closeHandle(*file);
  if (!outcome) return outcome;

  printOut("payload: Contents/Resources/" + std::string(lastComponent(path)) + ", " +
           std::to_string(tree_.entries.size()) + " entries, " + formatBytes(tree_.archiveBytes) + " of tar in " +
           formatBytes(zstd.bytesOut()) + " (level " + std::to_string(options_.level) + ", window 2^" +
           std::to_string(payloadWindowLog(options_.level, tree_.archiveBytes, options_.longMatching)) +
           (options_.longMatching ? ", long matching" : "") + ")");
  return {};
}

Status Assembly::writeBundle(const std::string& folder) {
  for (const char* sub : {"/Contents", "/Contents/MacOS", "/Contents/Resources"}) {
    if (auto made = makeDirectoryAt(kCurrentDirectory, folder + sub, 0755); !made) {
      return fail(folder + sub + ": cannot be created", made.error());
    }
  }
  std::string executable = folder + "/Contents/MacOS/" + std::string(identity_.executable);
  if (auto copied = copyFile(launcher_, executable, 0755); !copied) {
    return fail("cannot copy the launcher " + launcher_, copied.error());
  }
  if (auto copied = copyFile(plistPath_, folder + "/Contents/Info.plist", 0644); !copied) {
    return fail("cannot copy " + plistPath_, copied.error());
  }
  if (iconName_) {
    std::string from = source_ + "/Contents/Resources/" + *iconName_;
    if (auto copied = copyFile(from, folder + "/Contents/Resources/" + *iconName_, 0644); !copied) {
      return fail("cannot copy the icon " + from, copied.error());
    }
  }
  std::string payloadName = bundleName_.substr(0, bundleName_.size() - 4) + ".tar.zst";
  return writePayload(folder + "/Contents/Resources/" + payloadName);
}

void Assembly::removeAbandoned() {
  // An old bundle set aside by a pack killed between its two renames is the
  // only copy while OUTPUT is missing, so it waits until OUTPUT is back.
  struct Kind {
    const char* tag;
    bool onlyBesideOutput;
  };
  for (Kind kind : {Kind{"partial", false}, Kind{"old", true}}) {
    if (kind.onlyBesideOutput && !exists(output_)) continue;
    auto names = abandonedSiblings(outputParent_, lastComponent(output_), kind.tag);
    if (!names) {
      diagnostics_.warn("cannot look for working folders of earlier packs beside " + output_ + " (" +
                        errorText(names.error()) + ")");
      continue;
    }
    if (names->empty()) continue;
    auto parent = openDirectoryAt(kCurrentDirectory, outputParent_, true);
    if (!parent) continue;
    for (const std::string& name : *names) {
      std::string path = outputParent_ + "/" + name;
      if (Status removed = removeTree(*parent, name); removed) {
        printOut("removed " + path + ", left by a pack that did not finish");
      } else {
        diagnostics_.warn(path + ", left by a pack that did not finish, cannot be removed (" +
                          errorText(removed.error()) + ")");
      }
    }
    closeHandle(*parent);
  }
}

void Assembly::removeReplaced(const std::string& path) {
  auto parent = openDirectoryAt(kCurrentDirectory, outputParent_, true);
  Status removed = parent ? removeTree(*parent, lastComponent(path)) : Status(parent.failure());
  if (parent) closeHandle(*parent);
  if (!removed) {
    diagnostics_.warn("the old " + output_ + " was moved to " + path + " but could not be removed (" +
                      errorText(removed.error()) + ")");
  }
}

Status Assembly::putInPlace(const std::string& folder) {
  if (!replacing_) {
    if (auto moved = renamePath(folder, output_); !moved) return fail(output_ + ": cannot be put in place", moved.error());
    return {};
  }
  // One exchange leaves OUTPUT in place at every moment, even if the pack is
  // killed; the working folder then holds the old bundle.
  Status exchanged = platform::exchangePaths(folder, output_);
  if (exchanged) {
    removeReplaced(folder);
    return {};
  }
  if (exchanged.error() != ErrorName::NotSupported) return fail(output_ + ": cannot be replaced", exchanged.error());

  auto aside = freeSiblingName(outputParent_, lastComponent(output_), "old");
  if (!aside) return fail(output_ + ": cannot be replaced", aside.error());
  if (auto moved = renamePath(output_, *aside); !moved) return fail(output_ + ": cannot be replaced", moved.error());
  if (auto moved = renamePath(folder, output_); !moved) {
    (void)renamePath(*aside, output_);
    return fail(output_ + ": cannot be put in place", moved.error());
  }
  removeReplaced(*aside);
  return {};
}

Status Assembly::build() {
  printOut("identifier: " + std::string(identity_.identifier));
  printOut("name: " + std::string(identity_.name));
  printOut("executable: Contents/MacOS/" + std::string(identity_.executable) + " (launcher " + launcher_ + ")");
  printOut("launcher: " + launcherFormat_);
  if (iconName_) printOut("icon: Contents/Resources/" + *iconName_);

  removeAbandoned();
  // Deferred before the folder exists, so that no signal can end the tool
  // between its creation and the removal on the way out.
  deferInterruptions();
  auto folder = makeHiddenSibling(outputParent_, lastComponent(output_), "partial");
  if (!folder) return fail(output_ + ": cannot make a working folder beside it", folder.error());
  Status outcome = writeBundle(*folder);
  if (outcome && pendingInterruption() != 0) outcome = Failure{ErrorName::OperationAborted};
  if (outcome) outcome = putInPlace(*folder);
  if (!outcome) {
    auto parent = openDirectoryAt(kCurrentDirectory, outputParent_, true);
    if (parent) {
      (void)removeTree(*parent, lastComponent(*folder));
      closeHandle(*parent);
    }
    if (int signal = pendingInterruption(); signal != 0) {
      // What failed on the way out was the interruption itself.
      diagnostics_.errors.clear();
      return fail(output_ + ": interrupted by " + std::string(interruptionName(signal)) +
                      "; the working folder was removed and " +
                      (replacing_ ? "the existing bundle left as it was" : "nothing was written"),
                  ErrorName::OperationAborted);
    }
    return outcome;
  }
  printOut("packed " + output_);
  return {};
}
}  // namespace

Result<std::string> defaultLauncherPath(Allocator& allocator) {
  char buffer[platform::kExecutablePathBufferBytes];
  if (auto found = platform::executablePath(buffer); !found) return found.failure();
  PathBuffer canonical;
  auto resolved = realPath(buffer, canonical);
  if (!resolved) return resolved.failure();
  std::string folder = parentOf(*resolved);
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

Status copyFile(std::string_view from, std::string_view to, mode_t mode) {
  auto input = openForReading(kCurrentDirectory, from);
  if (!input) return input.failure();
  auto output = createFileAt(kCurrentDirectory, to, mode);
  if (!output) {
    closeHandle(*input);
    return output.failure();
  }
  Status outcome;
  static thread_local char buffer[1 << 16];
  for (;;) {
    auto got = readSome(*input, buffer);
    if (!got) {
      outcome = got.failure();
      break;
    }
    if (*got == 0) break;
    if (outcome = writeAll(*output, std::string_view(buffer, *got)); !outcome) break;
  }
  closeHandle(*input);
  closeHandle(*output);
  return outcome;
}

Status packBundle(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics) {
  Assembly assembly(allocator, options, diagnostics);
  Status checked = assembly.check();
  // Warnings belong before the summary, not after "packed".
  for (const std::string& warning : diagnostics.warnings) printWarning(warning);
  diagnostics.warnings.clear();
  if (!checked) return checked;
  return assembly.build();
}

}  // namespace harrowmint::pack
