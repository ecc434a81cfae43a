/*
 * Makes, fills and removes the temporary trees that tests work in. TempDir takes its folder from
 * makeFreshFolder in the constructor and hands it to removeTestTree in the destructor, where a
 * failed removal goes unreported. The two functions can also be used alone by a caller that
 * manages the folder's life itself.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>  // mkdtemp on macOS

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace harrowmint::testing {

TempDir::TempDir() {
  auto made = makeFreshFolder("harrowmint-test-");
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = *made;
}

TempDir::~TempDir() { removeTestTree(path_); }

std::optional<std::filesystem::path> makeFreshFolder(const std::string& prefix) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen characters over the six X's, so pattern holds the real name only
  // after the call.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

bool removeTestTree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // The root's own bits count too: without them nothing in it can go.
  if (fs::is_directory(fs::symlink_status(path, ignored))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // The iterator enters a directory only on the next increment, so the bits added in the body
  // arrive in time for it to be opened.
  for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // is_directory follows links, so the second test is needed to keep the change of bits off a
    // directory that a link points to.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  std::error_code removed;
  fs::remove_all(path, removed);
  // Errors from the permission pass are ignored; only the removal decides. A path that does not
  // exist is no error to remove_all.
  return !removed;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace harrowmint::testing
