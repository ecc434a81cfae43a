#pragma once

#include <filesystem>
#include <string>

namespace harrowmint::testing {

// A fresh directory below the system's temporary folder, removed with all
// its content (links are removed, never followed) when the object goes.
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

// Removes path with all its content, giving directories back the write bits
// that tests take away to provoke failures; links are removed, not followed.
void removeTestTree(const std::filesystem::path& path);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace harrowmint::testing
