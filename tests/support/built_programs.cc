/*
 * Resolves a helper program's path on each call by trying candidates in order, storing only paths
 * computed at run time, since the others already have storage of their own.
 */
#include "support/built_programs.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "launcher/base/platform.h"

namespace harrowmint::testing {

namespace {
namespace fs = std::filesystem;

// Each path handed out, kept for the process's life.
const char* kept(std::string path) {
  static std::mutex lock;
  // A deque, since appending never moves earlier strings; a vector's growth could invalidate
  // pointers already returned.
  static std::deque<std::string> paths;
  std::lock_guard<std::mutex> guard(lock);
  return paths.emplace_back(std::move(path)).c_str();
}
}  // namespace

const char* builtProgramPath(const char* variable, const char* buildPath, const char* name) {
  if (const char* given = std::getenv(variable); given != nullptr && *given != '\0') return given;
  // Taking an error code keeps a failed lookup from throwing; it counts as absent.
  std::error_code error;
  if (fs::exists(buildPath, error)) return buildPath;
  char own[platform::kExecutablePathBufferBytes];
  if (platform::executablePath(own)) {
    fs::path folder = fs::path(own).parent_path();
    // For /b/tests/unit and "launcher", tries /b/tests/launcher, then /b/launcher.
    for (const fs::path& place : {folder / name, folder.parent_path() / name}) {
      if (fs::exists(place, error)) return kept(place.string());
    }
  }
  return buildPath;
}

}  // namespace harrowmint::testing
