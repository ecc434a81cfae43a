/*
 * Finds the signed bundles kept outside the repository and prepares copies that tests may change.
 * Unpacking and copying both start with signedAppFixture and pass on its nullopt, with why already
 * filled in for the skip message.
 */
#include "support/signed_apps.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace harrowmint::testing {

namespace fs = std::filesystem;

std::optional<fs::path> signedAppFixture(const std::string& name, std::string& why) {
  fs::path fixture = fs::path(SHARED_TESTDATA_DIR) / "signed-apps" / name;
  std::error_code error;
  // The error_code form does not throw, so a folder that cannot be examined counts as absent.
  if (!fs::exists(fixture, error)) {
    why = "the signed-app fixture " + fixture.string() +
          " is absent (the signed apps live outside the repository, in ../shared/testdata beside a clone)";
    return std::nullopt;
  }
  return fixture;
}

std::optional<fs::path> unzipDevSignedApp(const fs::path& folder, std::string& why) {
  auto zip = signedAppFixture("DevSignedApp.zip", why);
  if (!zip) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    // Found through PATH; -o overwrites without asking, since a question would stall the test.
    execlp("unzip", "unzip", "-q", "-o", zip->c_str(), "-d", folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // A failed fork, a death by signal and a nonzero status, 127 for a missing unzip included, all
  // end here.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "unzip could not unpack " + zip->string() + " (is unzip installed?)";
    return std::nullopt;
  }
  fs::path app = folder / "DevSignedApp.app";
  for (const auto& entry : fs::directory_iterator(app / "Contents/MacOS")) {
    fs::permissions(entry.path(), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  return app;
}

std::optional<fs::path> copyCodeSignedBoth(const fs::path& folder, std::string& why) {
  auto bundle = signedAppFixture("CodeSignedBoth.bundle", why);
  if (!bundle) return std::nullopt;
  fs::path copy = folder / "CodeSignedBoth.bundle";
  fs::copy(*bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The iterator below visits only what is inside copy, not copy itself.
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    // Links are passed over because permissions would follow them and change the target instead.
    if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }
  return copy;
}

void flipByte(const fs::path& path, size_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  file.get(byte);
  // A stream needs a seek between reading and writing, and get has moved the position one byte on.
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(~byte));
}

}  // namespace harrowmint::testing
