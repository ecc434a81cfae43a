#include "launcher/base/path_rules.h"

#include <cstring>

namespace harrowmint {

Result<std::string_view> joinPaths(Allocator& allocator, std::initializer_list<std::string_view> parts) {
  size_t capacity = 0;
  // One extra byte for each part covers the separator that may go before it.
  for (std::string_view part : parts) capacity += part.size() + 1;
  auto block = allocator.allocate(capacity);
  if (!block) return block.failure();
  char* out = block->data();
  size_t length = 0;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (length > 0) {
      bool leftSlash = out[length - 1] == '/';
      bool rightSlash = part.front() == '/';
      if (!leftSlash && !rightSlash) out[length++] = '/';
      // Only one slash goes: "a/" and "//b" give "a//b".
      if (leftSlash && rightSlash) part.remove_prefix(1);
    }
    std::memcpy(out + length, part.data(), part.size());
    length += part.size();
  }
  return std::string_view(out, length);
}

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Offsets found in trimmed hold for path too, as trimming cuts only the end. "/a/b/" trims to
// "/a/b", its last slash is at 2, and the result is "/a". A result is shorter than path, so
// makePath's walk upwards ends.
std::optional<std::string_view> parentPath(std::string_view path) {
  std::string_view trimmed = withoutTrailingSlashes(path);
  size_t slash = trimmed.rfind('/');
  if (trimmed.empty() || trimmed == "/" || slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string_view lastComponent(std::string_view path) {
  std::string_view trimmed = withoutTrailingSlashes(path);
  size_t slash = trimmed.rfind('/');
  return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

bool hasParentComponent(std::string_view path) {
  while (!path.empty()) {
    size_t slash = path.find('/');
    // Without a slash, substr(0, npos) takes the whole rest as the last component.
    if (path.substr(0, slash) == "..") return true;
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return false;
}

bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second) {
  if (first.size() != second.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(first[i]) != lower(second[i])) return false;
  }
  return true;
}

namespace {
// Whether path begins with directory, by equal, and continues, if at all,
// with a "/".
template <typename Equal>
bool beginsWithDirectory(std::string_view path, std::string_view directory, Equal equal) {
  if (path.size() < directory.size()) return false;
  if (!equal(path.substr(0, directory.size()), directory)) return false;
  // The size test comes first, so the index stays in range. For the root, passed in as "", the
  // byte looked at is path[0].
  return path.size() == directory.size() || path[directory.size()] == '/';
}
}  // namespace

bool isWithinDirectoryExactly(std::string_view path, std::string_view directory) {
  return beginsWithDirectory(path, directory, [](std::string_view a, std::string_view b) { return a == b; });
}

Result<std::string_view> resolvePath(Allocator& allocator, std::string_view directory, std::string_view relative) {
  // Each component is written with a slash before it, which a source not starting with "/" has not
  // counted; hence one spare byte for each source.
  auto block = allocator.allocate(directory.size() + relative.size() + 2);
  if (!block) return block.failure();
  char* out = block->data();
  size_t length = 0;  // out holds "/a/b" for the components so far, "" for none
  for (std::string_view source : {directory, relative}) {
    while (!source.empty()) {
      size_t slash = source.find('/');
      std::string_view piece = source.substr(0, slash);
      source.remove_prefix(slash == std::string_view::npos ? source.size() : slash + 1);
      if (piece.empty() || piece == ".") continue;
      // Cuts back to the last slash, then drops that too: "/a/b" with "../c" goes to "/a/", "/a",
      // then "/a/c".
      if (piece == "..") {
        while (length > 0 && out[length - 1] != '/') --length;
        if (length > 0) --length;
        continue;
      }
      out[length++] = '/';
      std::memcpy(out + length, piece.data(), piece.size());
      length += piece.size();
    }
  }
  if (length == 0) out[length++] = '/';
  return std::string_view(out, length);
}

}  // namespace harrowmint
