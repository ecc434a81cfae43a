#include "unpack/entry_path_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "launcher/base/path_rules.h"

namespace harrowmint {

std::string_view EntryPathGuard::prefix(size_t count) const {
  return {name_, count == 0 ? size_t{0} : size_t{componentEnds_[count - 1]}};
}

size_t EntryPathGuard::knownComponents() const {
  size_t count = 0;
  while (count < componentCount_) {
    size_t end = componentEnds_[count];
    if (end > knownLength_ || std::memcmp(name_, known_, end) != 0) break;
    // "ab" must not pass for "a".
    if (end < knownLength_ && known_[end] != '/') break;
    ++count;
  }
  return count;
}

void EntryPathGuard::remember(size_t count) {
  // A shallower path that the memory already covers would only lose depth.
  if (count <= knownComponents()) return;
  std::string_view path = prefix(count);
  std::memcpy(known_, path.data(), path.size());
  knownLength_ = path.size();
}

Result<GuardedName> EntryPathGuard::check(std::string_view fullName, TarEntryKind kind) {
  if (fullName.size() > kMaxPathBytes) return Failure{ErrorName::NameTooLong};
  if (!fullName.empty() && fullName.front() == '/') return Failure{ErrorName::BadPathName};

  // Empty and "." components name the directory they stand in, so the
  // examination and the memory work on the name without them.
  size_t length = 0;
  componentCount_ = 0;
  for (size_t position = 0; position <= fullName.size();) {
    size_t slash = std::min(fullName.find('/', position), fullName.size());
    std::string_view component = fullName.substr(position, slash - position);
    position = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return Failure{ErrorName::BadPathName};
    if (componentCount_ > 0) name_[length++] = '/';
    std::memcpy(name_ + length, component.data(), component.size());
    length += component.size();
    componentEnds_[componentCount_++] = static_cast<uint16_t>(length);
  }

  std::string_view last = lastComponent(fullName);
  bool lastIsName = !last.empty() && last != ".";
  parentCount_ = lastIsName ? componentCount_ - 1 : componentCount_;

  // A link's own last component is replaced, never followed. A regular
  // file's is opened without following links; with a trailing "/" that open
  // would resolve it as a directory, so it is examined like the others.
  size_t examine = componentCount_;
  bool endsInSlash = !fullName.empty() && fullName.back() == '/';
  if (kind == TarEntryKind::SymbolicLink || (kind == TarEntryKind::RegularFile && !endsInSlash)) {
    examine = parentCount_;
  }

  size_t known = std::min(knownComponents(), examine);
  for (; known < examine; ++known) {
    auto status = pathStatusAt(dir_, prefix(known + 1), /*followLast=*/false);
    if (!status) {
      // Missing: nothing below it exists, so nothing below it is a link.
      if (status.error() == ErrorName::FileNotFound) break;
      return status.failure();
    }
    if (S_ISLNK(status->st_mode)) return Failure{ErrorName::BadPathName};
    // Nothing can be made below a non-directory; making it fails on its own.
    if (!S_ISDIR(status->st_mode)) break;
  }
  return GuardedName{known >= parentCount_, known >= componentCount_};
}

}  // namespace harrowmint
