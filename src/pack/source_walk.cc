#include "pack/source_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "pack/case_collisions.h"
#include "pack/extended_attributes.h"
#include "pack/launcher_format.h"
#include "pack/mac_metadata.h"
#include "pack/name_encoding.h"
#include "pack/source_files.h"
#include "pack/special_files.h"

namespace harrowmint::pack {

namespace {

// A ustar header holds no time before 1970.
uint64_t modifiedSeconds(const struct stat& status) {
  return status.st_mtime > 0 ? static_cast<uint64_t>(status.st_mtime) : 0;
}

std::string joinedNames(const std::vector<std::string>& names, std::string_view last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "" : (i + 1 == names.size() ? std::string(last) : std::string(", "));
    text += escapedForLine(names[i]);
  }
  return text;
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
  // folder 0755 and creates files, both under the user's umask.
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

  // The launcher makes no hard links: each name of one file arrives as a
  // file of its own.
  void reportHardLinks() {
    std::vector<const HardLinks*> groups;
    for (const auto& [inode, group] : hardLinks_) {
      if (group.paths.size() > 1) groups.push_back(&group);
    }
    std::sort(groups.begin(), groups.end(), [](const HardLinks* a, const HardLinks* b) { return a->first < b->first; });
    for (const HardLinks* group : groups) {
      diagnostics_.warn(joinedNames(group->paths, " and ") + ": hard links to one file of " +
                        std::to_string(group->size) +
                        " bytes; the archive holds each as a copy of its own, so a "
                        "first start makes " +
                        std::to_string(group->paths.size()) + " separate files");
    }
  }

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

  void reportExtendedAttributes() { attributes_.report(diagnostics_, options_.strict); }

  // A file in Contents/MacOS that is not Mach-O (a script) keeps its code
  // signature in extended attributes, which no payload carries; on this
  // machine they may not even be visible, so the file's format decides.
  void noteCodeOutsideMachO(const std::string& path) {
    if (!inMacOSFolder(path)) return;
    auto format = formatOf(path);
    if (!format || format->machO) return;
    warnOrRefuse(diagnostics_, escapedForLine(shown(path)) + ": " + codeOutsideMachOProblem(format->description),
                 options_.strict);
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
    if (!linkStaysInside(path, *target)) {
      std::string message = escapedForLine(shown(path)) + ": symbolic link to " + escapedForLine(*target) +
                            (target->front() == '/' ? " is absolute" : " leaves the bundle") +
                            "; it will point outside the installed app";
      if (options_.strict) {
        diagnostics_.refuse(message + " (--strict)");
        return;
      }
      diagnostics_.warn(message);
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
    if (status.st_nlink > 1) {
      HardLinks& group = hardLinks_[{status.st_dev, status.st_ino}];
      if (group.paths.empty()) group.first = entries_.size();
      group.paths.push_back(shown(path));
      group.size = size;
    }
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

  // path is "" for the bundle folder itself. Its entries are examined
  // through the folder's own handle, opened from the root without following
  // a link, and only the one the walk saw: a folder put in its place since
  // is refused as changed.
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
    auto handle = openBelow(root_, path, O_RDONLY | O_DIRECTORY);
    if (!handle) {
      refuse(path, withError("folder cannot be opened", handle.error()));
      return;
    }
    auto opened = fileStatus(handle->get());
    if (!opened || !sameFile(*opened, status)) {
      refuse(path, "folder changed while it was being read");
      return;
    }
    auto listing = DirectoryListing::fromHandle(std::move(*handle));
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
    for (const Child& child : children) {
      std::string childPath = path.empty() ? child.name : path + "/" + child.name;
      visit(childPath, archiveName + child.name, child);
    }
  }

  // One entry of a folder, as examined through the folder's handle.
  struct Child {
    std::string name;
    Result<struct stat> status;
    Result<std::string> target;  // links only
  };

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
  // The names of each file with more than one link, by device and inode.
  struct HardLinks {
    size_t first = 0;  // the first name's place in the archive
    uint64_t size = 0;
    std::vector<std::string> paths;
  };
  std::map<std::pair<dev_t, ino_t>, HardLinks> hardLinks_;
  AttributeSummary attributes_;
  ModeNotes specialBits_{"setuid, setgid or sticky bit on",
                         "the archive carries only the permission bits, so they are dropped"};
  ModeNotes folderModes_{"folder mode other than 0755 on",
                         "a first start makes every folder 0755 less the user's umask (0755 at the usual 022)"};
  ModeNotes groupWrite_{"group or other write permission on",
                        "a first start creates files under the user's umask, which clears it at the usual 022"};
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
  walker.reportHardLinks();
  walker.reportExtendedAttributes();
  walker.reportModes();
  return walker.finish();
}

}  // namespace harrowmint::pack
