#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace harrowmint::testing {

// A fresh directory below the system's temporary folder, removed with all
// its content (links are removed, never followed) when the object goes.
// Throws std::runtime_error when the directory cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// A new directory below the system's temporary folder ($TMPDIR, else /tmp)
// named prefix and six characters that make it unique, or nullopt when it
// cannot be made. It is never removed by this function.
std::optional<std::filesystem::path> makeFreshFolder(const std::string& prefix);

// Removes path with all its content, giving directories (path included) back
// the owner bits that tests take away to provoke failures; links are
// removed, not followed. Whether path is gone afterwards (a path that was
// never there is gone).
bool removeTestTree(const std::filesystem::path& path);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace harrowmint::testing
