#include "pack/source/source_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/bundle/case_collisions.h"
#include "pack/bundle/mac_metadata.h"
#include "pack/macho/macho_format.h"
#include "pack/report/name_encoding.h"
#include "pack/source/hard_link_notes.h"
#include "pack/source/link_notes.h"
#include "pack/source/mode_notes.h"
#include "pack/system/extended_attributes.h"
#include "pack/system/open_below.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

namespace {

// A ustar header holds no time before 1970.
uint64_t modifiedSeconds(const struct stat& status) {
  return status.st_mtime > 0 ? static_cast<uint64_t>(status.st_mtime) : 0;
}

class Walker {
 public:
  Walker(int root, const WalkOptions& options, Diagnostics& diagnostics)
      : root_(root), options_(options), diagnostics_(diagnostics) {}

  std::string shown(std::string_view relativePath) const {
    if (options_.shownRoot.empty()) return relativePath.empty() ? std::string(".") : std::string(relativePath);
    return relativePath.empty() ? options_.shownRoot : options_.shownRoot + "/" + std::string(relativePath);
  }

  void noteMode(std::string_view path, mode_t mode) { modes_.note(shown(path), mode); }

  // The archive carries no extended attributes: each name is summed up
  // after the walk.
  void noteExtendedAttributes(const std::string& path) {
    if (options_.rootPath.empty()) return;
    std::string onDisk = path.empty() ? options_.rootPath : options_.rootPath + "/" + path;
    auto names = extendedAttributeNames(onDisk);
    if (!names) {
      diagnostics_.warn(withError(shown(path) + ": its extended attributes cannot be listed", names.error()) +
                        "; the archive would not carry them");
      return;
    }
    for (const std::string& name : *names) attributes_.add(name, shown(path));
  }

  // What the walk noted for one warning each, after the refusals of names.
  void reportNotes() {
    hardLinks_.report(diagnostics_);
    attributes_.report(diagnostics_);
    modes_.report(diagnostics_);
  }

  // A file in Contents/MacOS that is not Mach-O (a script) keeps its code
  // signature in extended attributes, which no payload carries; on this
  // machine they may not even be visible, so the file's format decides.
  void noteCodeOutsideMachO(const std::string& path) {
    if (!inMacOSFolder(path)) return;
    auto format = formatOf(path);
    if (!format || format->machO) return;
    diagnostics_.strictly(escapedForLine(shown(path)) + ": " + codeOutsideMachOProblem(format->described));
  }

  // What the file at path is, from its first bytes; nullopt when it cannot
  // be read, which the packing itself then reports.
  std::optional<LauncherFormat> formatOf(const std::string& path) {
    auto opened = openBelow(root_, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::nullopt;
    FileHandle file(std::move(*opened));
    return formatFromHead(file.get());
  }

  void refuse(std::string_view path, std::string_view reason) {
    diagnostics_.refuse(shown(path) + ": " + std::string(reason));
  }

  bool nameFits(std::string_view path, const std::string& archiveName) {
    if (splitTarName(archiveName)) return true;
    if (archiveName.size() > ustar::kFullNameBytes) {
      refuse(path, "its name in the archive, " + archiveName + ", is " + std::to_string(archiveName.size()) +
                       " bytes long; a ustar header holds at most 256");
    } else {
      refuse(path, "its name in the archive, " + archiveName +
                       ", has no \"/\" that splits it into at most 155 and 100 bytes");
    }
    return false;
  }

  void addLink(const std::string& path, const std::string& archiveName, const struct stat& status,
               const Result<std::string>& target) {
    if (static_cast<uint64_t>(status.st_size) > kTarMaxLinkTarget) {
      refuse(path, "symbolic link target is " + std::to_string(status.st_size) +
                       " bytes long; the launcher makes links of at most 1023");
      return;
    }
    if (!target) {
      refuse(path,
             target.error() == ErrorName::NameTooLong
                 ? std::string("symbolic link target is 1024 bytes or longer; the launcher makes links of at most 1023")
                 : withError("symbolic link cannot be read", target.error()));
      return;
    }
    if (target->empty()) {
      // An entry of size 0 is one the launcher skips without a word.
      refuse(path, "symbolic link has an empty target");
      return;
    }
    if (!linkStaysInside(path, *target) && !linkIntoTheSystem(*target)) {
      std::string message = escapedForLine(shown(path)) + ": symbolic link to " + escapedForLine(*target) +
                            (target->front() == '/' ? " is absolute" : " leaves the bundle") +
                            "; it will point outside the installed app";
      if (diagnostics_.strictly(message)) return;
    }
    noteExtendedAttributes(path);
    entries_.push_back({TarEntryKind::SymbolicLink, archiveName, path, 0777, target->size(), *target, status.st_dev,
                        status.st_ino, modifiedSeconds(status)});
  }

  void addFile(const std::string& path, const std::string& archiveName, const struct stat& status) {
    uint64_t size = static_cast<uint64_t>(status.st_size);
    if (size > kTarMaxSize) {
      refuse(path, "file is " + std::to_string(size) + " bytes; a ustar header holds at most 64 GiB - 1");
      return;
    }
    noteMode(path, status.st_mode);
    noteExtendedAttributes(path);
    noteCodeOutsideMachO(path);
    if (status.st_nlink > 1) hardLinks_.note(status.st_dev, status.st_ino, entries_.size(), shown(path), size);
    entries_.push_back({TarEntryKind::RegularFile,
                        archiveName,
                        path,
                        static_cast<uint32_t>(status.st_mode & 0777),
                        size,
                        {},
                        status.st_dev,
                        status.st_ino,
                        modifiedSeconds(status)});
    fileBytes_ += size;
  }

  // One entry of a folder, as examined through the folder's handle.
  struct Child {
    std::string name;
    Result<struct stat> status;
    Result<std::string> target;  // links only
  };

  // path is "" for the bundle folder itself.
  void addDirectory(const std::string& path, const std::string& archiveName, const struct stat& status) {
    noteMode(path, status.st_mode);
    noteExtendedAttributes(path);
    entries_.push_back({TarEntryKind::Directory,
                        archiveName,
                        path,
                        static_cast<uint32_t>(status.st_mode & 0777),
                        0,
                        {},
                        status.st_dev,
                        status.st_ino,
                        modifiedSeconds(status)});
    auto children = readChildren(path, status);
    if (!children) return;
    for (const Child& child : *children) {
      std::string childPath = path.empty() ? child.name : path + "/" + child.name;
      visit(childPath, archiveName + child.name, child);
    }
  }

  // The entries of the folder at path, sorted by name, examined through the
  // folder's own handle, opened from the root without following a link, and
  // only the one the walk saw: a folder put in its place since is refused
  // as changed. nullopt when the folder is refused.
  std::optional<std::vector<Child>> readChildren(const std::string& path, const struct stat& status) {
    auto handle = openBelow(root_, path, O_RDONLY | O_DIRECTORY);
    if (!handle) {
      refuse(path, withError("folder cannot be opened", handle.error()));
      return std::nullopt;
    }
    auto opened = fileStatus(handle->get());
    if (!opened || !sameFile(*opened, status)) {
      refuse(path, "folder changed while it was being read");
      return std::nullopt;
    }
    auto listing = DirectoryListing::fromHandle(std::move(*handle));
    if (!listing) {
      refuse(path, withError("folder cannot be listed", listing.error()));
      return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
      auto entry = listing->next();
      if (!entry) {
        refuse(path, withError("folder cannot be listed", entry.error()));
        return std::nullopt;
      }
      if (!entry->has_value()) break;
      names.emplace_back((*entry)->name);
    }
    std::sort(names.begin(), names.end());
    std::vector<Child> children;
    children.reserve(names.size());
    for (std::string& name : names) {
      auto examined = pathStatusAt(listing->handle(), name, false);
      Child child{std::move(name), std::move(examined), Failure{ErrorName::NotLink}};
      if (child.status && S_ISLNK(child.status->st_mode) &&
          static_cast<uint64_t>(child.status->st_size) <= kTarMaxLinkTarget) {
        char buffer[kTarMaxLinkTarget + 1];
        auto target = readLinkAt(listing->handle(), child.name, std::span<char>(buffer, sizeof buffer));
        child.target = target ? Result<std::string>(std::string(*target)) : Result<std::string>(target.failure());
      }
      children.push_back(std::move(child));
    }
    listing->close();  // one handle at a time, whatever the depth
    return children;
  }

  void visit(const std::string& path, std::string archiveName, const Child& child) {
    if (isAppleDouble(child.name)) {
      refuse(path, appleDoubleProblem());
      return;
    }
    const auto& status = child.status;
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
    // The parts the launcher and macOS find the bundle by were checked
    // before the walk; a link the walk reads there came since.
    if (S_ISLNK(mode) && (path == kContents || path == kInfoPlist || path == kMacOS || path == kResources)) {
      refuse(path,
             "changed while it was being packed: it is a symbolic link now, where the launcher and macOS need a "
             "real " +
                 std::string(path == kInfoPlist ? "file" : "folder"));
      return;
    }
    if (S_ISDIR(mode)) {
      addDirectory(path, archiveName, *status);
    } else if (S_ISREG(mode)) {
      addFile(path, archiveName, *status);
    } else if (S_ISLNK(mode)) {
      addLink(path, archiveName, *status, child.target);
    } else {
      refuse(path, "is " + std::string(specialFileKind(mode).value_or("of a kind tar cannot hold")) +
                       "; an app bundle can only ship files, folders and symbolic links");
    }
  }

  // A folder whose own name does not fit may still hold names that do; they
  // are walked so that every offending path is reported at once.
  void addDirectoryContentsOnly(const std::string& path, const std::string& archiveName, const struct stat& status) {
    size_t before = entries_.size();
    addDirectory(path, archiveName, status);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(before));
  }

  // Names the default macOS volume takes for one, by the same rule as verify's.
  void refuseCollisions(std::string_view bundleName) {
    std::vector<std::string> names;
    for (const SourceEntry& entry : entries_) names.push_back(entry.archiveName);
    for (const CaseCollision& collision : caseCollisionsInPaths(names)) {
      std::string_view folder = collision.folder;
      folder.remove_prefix(std::min(folder.size(), bundleName.size() + 1));
      refuse(folder, describeCollision(collision, false) + "; rename one");
    }
  }

  SourceTree finish() {
    SourceTree tree;
    tree.entries = std::move(entries_);
    tree.fileBytes = fileBytes_;
    tree.notes = attributes_.notes();
    tree.archiveBytes = ustar::kEndMarkerBytes;
    for (const SourceEntry& entry : tree.entries) tree.archiveBytes += tarEntryBytes(entry.kind, entry.size);
    return tree;
  }

 private:
  int root_;
  const WalkOptions& options_;
  Diagnostics& diagnostics_;
  std::vector<SourceEntry> entries_;
  uint64_t fileBytes_ = 0;
  HardLinkNotes hardLinks_;
  AttributeSummary attributes_;
  ModeNotes modes_;
};
}  // namespace

bool linkStaysInside(std::string_view linkPath, std::string_view target) {
  if (target.starts_with('/')) return false;
  // The link's own folder, counted in components below the bundle.
  long depth = 0;
  for (char c : nameAsMade(linkPath)) depth += c == '/';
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
  walker.refuseCollisions(bundleName);
  walker.reportNotes();
  SourceTree tree = walker.finish();
  noteCopiedAndDanglingLinks(tree.entries, options.shownRoot, diagnostics);
  return tree;
}

bool linkIntoTheSystem(std::string_view target) {
  if (!target.starts_with("/System/") && !target.starts_with("/Library/")) return false;
  size_t start = 1;
  bool named = false;
  while (start < target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view piece = target.substr(start, end - start);
    if (piece == "." || piece == "..") return false;
    if (!piece.empty() && start > 1) named = true;
    start = end + 1;
  }
  return named;
}

}  // namespace harrowmint::pack
