#include "pack/source_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "pack/name_encoding.h"

namespace harrowmint::pack {

namespace {

std::string withError(std::string_view what, ErrorName error) {
  return std::string(what) + " (" + std::string(errorNameText(error)) + ")";
}

const char* refusedKind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "of a kind tar cannot hold";
}

// How many entries a mode warning names before it only counts the rest.
constexpr size_t kNamedPerWarning = 5;

// Entries whose mode will not arrive as it is on disk, of one kind, for one
// warning after the walk.
struct ModeNotes {
  std::string what;  // "setuid, setgid or sticky bit on", ...
  std::string why;
  std::vector<std::string> named;
  size_t count = 0;

  void add(const std::string& shownPath, mode_t mode) {
    if (count++ >= kNamedPerWarning) return;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
    named.push_back(escapedForLine(shownPath) + " (" + digits + ")");
  }

  void report(Diagnostics& diagnostics) const {
    if (count == 0) return;
    std::string message = what + " " + std::to_string(count) + (count == 1 ? " entry" : " entries") + ": " + why + ": ";
    for (size_t i = 0; i < named.size(); ++i) message += (i == 0 ? "" : ", ") + named[i];
    if (count > named.size()) message += " and " + std::to_string(count - named.size()) + " more";
    diagnostics.warn(message);
  }
};

class Walker {
 public:
  Walker(int root, const WalkOptions& options, Diagnostics& diagnostics)
      : root_(root), options_(options), diagnostics_(diagnostics) {}

  std::string shown(std::string_view relativePath) const {
    if (options_.shownRoot.empty()) return relativePath.empty() ? std::string(".") : std::string(relativePath);
    return relativePath.empty() ? options_.shownRoot : options_.shownRoot + "/" + std::string(relativePath);
  }

  // The tar keeps the permission bits only; a first start makes every
  // folder 0755 and creates files under the user's umask.
  void noteMode(std::string_view path, mode_t mode) {
    if (mode & 07000) specialBits_.add(shown(path), mode);
    if (S_ISDIR(mode) && (mode & 0777) != 0755) folderModes_.add(shown(path), mode);
    if (S_ISREG(mode) && (mode & 0022)) groupWrite_.add(shown(path), mode);
  }

  void reportModes() {
    specialBits_.report(diagnostics_);
    folderModes_.report(diagnostics_);
    groupWrite_.report(diagnostics_);
  }

  void refuse(std::string_view path, std::string_view reason) {
    diagnostics_.refuse(shown(path) + ": " + std::string(reason));
  }

  bool nameFits(std::string_view path, const std::string& archiveName) {
    if (splitTarName(archiveName)) return true;
    if (archiveName.size() > kTarMaxName) {
      refuse(path, "its name in the archive, " + archiveName + ", is " + std::to_string(archiveName.size()) +
                       " bytes long; a ustar header holds at most 256");
    } else {
      refuse(path, "its name in the archive, " + archiveName +
                       ", has no \"/\" that splits it into at most 155 and 100 bytes");
    }
    return false;
  }

  void addLink(const std::string& path, const std::string& archiveName, const struct stat& status) {
    if (static_cast<uint64_t>(status.st_size) > kTarMaxLinkTarget) {
      refuse(path, "symbolic link target is " + std::to_string(status.st_size) +
                       " bytes long; the launcher makes links of at most 1023");
      return;
    }
    char buffer[kTarMaxLinkTarget + 1];
    auto target = readLinkAt(root_, path, std::span<char>(buffer, sizeof buffer));
    if (!target) {
      refuse(path, target.error() == ErrorName::NameTooLong
                       ? std::string("symbolic link target is 1024 bytes or longer; the launcher makes links of at most 1023")
                       : withError("symbolic link cannot be read", target.error()));
      return;
    }
    if (target->empty()) {
      // An entry of size 0 is one the launcher skips without a word.
      refuse(path, "symbolic link has an empty target");
      return;
    }
    if (!linkStaysInside(path, *target)) {
      std::string message = shown(path) + ": symbolic link to " + std::string(*target) +
                            (target->front() == '/' ? " is absolute" : " leaves the bundle") +
                            "; it will point outside the installed app";
      if (options_.strict) {
        diagnostics_.refuse(message + " (--strict)");
        return;
      }
      diagnostics_.warn(message);
    }
    entries_.push_back({TarKind::SymbolicLink, archiveName, path, 0777, target->size(), std::string(*target)});
  }

  void addFile(const std::string& path, const std::string& archiveName, const struct stat& status) {
    uint64_t size = static_cast<uint64_t>(status.st_size);
    if (size > kTarMaxSize) {
      refuse(path, "file is " + std::to_string(size) + " bytes; a ustar header holds at most 64 GiB - 1");
      return;
    }
    noteMode(path, status.st_mode);
    entries_.push_back({TarKind::RegularFile, archiveName, path, static_cast<uint32_t>(status.st_mode & 0777), size, {}});
    fileBytes_ += size;
  }

  // path is "" for the bundle folder itself.
  void addDirectory(const std::string& path, const std::string& archiveName, const struct stat& status) {
    noteMode(path, status.st_mode);
    entries_.push_back({TarKind::Directory, archiveName, path, static_cast<uint32_t>(status.st_mode & 0777), 0, {}});
    auto handle = path.empty() ? openDirectoryAt(root_, ".", true) : openDirectoryAt(root_, path, false);
    if (!handle) {
      refuse(path, withError("folder cannot be opened", handle.error()));
      return;
    }
    auto listing = DirectoryListing::fromHandle(*handle);
    if (!listing) {
      refuse(path, withError("folder cannot be listed", listing.error()));
      return;
    }
    std::vector<std::string> names;
    for (;;) {
      auto entry = listing->next();
      if (!entry) {
        refuse(path, withError("folder cannot be listed", entry.error()));
        return;
      }
      if (!entry->has_value()) break;
      names.emplace_back((*entry)->name);
    }
    listing->close();  // one handle at a time, whatever the depth
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string childPath = path.empty() ? name : path + "/" + name;
      visit(childPath, archiveName + name);
    }
  }

  void visit(const std::string& path, std::string archiveName) {
    std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    if (name.starts_with("._")) {
      refuse(path, "AppleDouble file (\"._\" metadata left by a copy through a non-Mac file system); "
                   "delete it, for example with dot_clean");
      return;
    }
    auto status = pathStatusAt(root_, path, false);
    if (!status) {
      refuse(path, withError("cannot be examined", status.error()));
      return;
    }
    mode_t mode = status->st_mode;
    if (S_ISDIR(mode)) archiveName += "/";
    if (!nameFits(path, archiveName)) {
      if (S_ISDIR(mode)) addDirectoryContentsOnly(path, archiveName, *status);
      return;
    }
    if (S_ISDIR(mode)) {
      addDirectory(path, archiveName, *status);
    } else if (S_ISREG(mode)) {
      addFile(path, archiveName, *status);
    } else if (S_ISLNK(mode)) {
      addLink(path, archiveName, *status);
    } else {
      refuse(path, std::string("is ") + refusedKind(mode) + "; an app bundle can only ship files, folders and symbolic links");
    }
  }

  // A folder whose own name does not fit may still hold names that do; they
  // are walked so that every offending path is reported at once.
  void addDirectoryContentsOnly(const std::string& path, const std::string& archiveName, const struct stat& status) {
    size_t before = entries_.size();
    addDirectory(path, archiveName, status);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(before));
  }

  SourceTree finish() {
    SourceTree tree;
    tree.entries = std::move(entries_);
    tree.fileBytes = fileBytes_;
    tree.archiveBytes = kTarEndMarker;
    for (const SourceEntry& entry : tree.entries) tree.archiveBytes += tarEntryBytes(entry.kind, entry.size);
    return tree;
  }

 private:
  int root_;
  const WalkOptions& options_;
  Diagnostics& diagnostics_;
  std::vector<SourceEntry> entries_;
  uint64_t fileBytes_ = 0;
  ModeNotes specialBits_{"setuid, setgid or sticky bit on", "the archive carries only the permission bits, so they are dropped"};
  ModeNotes folderModes_{"folder mode other than 0755 on", "a first start makes every folder 0755"};
  ModeNotes groupWrite_{"group or other write permission on",
                        "a first start creates files under the user's umask, which clears it at the usual 022"};
};
}  // namespace

bool linkStaysInside(std::string_view linkPath, std::string_view target) {
  if (target.starts_with('/')) return false;
  // The link's own folder, counted in components below the bundle.
  long depth = 0;
  for (char c : linkPath) depth += c == '/';
  while (!target.empty()) {
    size_t slash = target.find('/');
    std::string_view piece = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

Result<SourceTree> walkSource(int root, std::string_view bundleName, const WalkOptions& options,
                              Diagnostics& diagnostics) {
  auto status = fileStatus(root);
  if (!status) return status.failure();
  if (!S_ISDIR(status->st_mode)) return Failure{ErrorName::NotDir};
  Walker walker(root, options, diagnostics);
  walker.addDirectory("", std::string(bundleName) + "/", *status);
  walker.reportModes();
  return walker.finish();
}

}  // namespace harrowmint::pack
