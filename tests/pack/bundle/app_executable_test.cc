#include "pack/bundle/app_executable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "launcher/base/file_calls.h"
#include "support/error_name_printing.h"
#include "support/pack_tool_fixture.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::writeMode;

// What macOS would find to start in a bundle, looked at through the
// bundle's handle and real folders only: each way of having nothing, with
// the message and the name it is refused with.
TEST(AppExecutable, ARegularMachOProgramInARealFolder) {
  struct Case {
    const char* what;
    std::string executable;  // CFBundleExecutable
    std::function<void(const fs::path&)> make;
    std::optional<std::string> message;  // none: the program is there; else without the name where name is none
    std::optional<ErrorName> name = ErrorName::FileNotFound;  // none: as the system names a link on the way
  };
  auto program = [](const fs::path& app) { writeMode(app / "Contents/MacOS/A", testing::kAppProgram, 0755); };
  const Case cases[] = {
      {"a Mach-O program", "A", program, std::nullopt},
      {"an empty name", "", program,
       "CFBundleExecutable \"\" is not a plain file name in Contents/MacOS, so macOS has nothing to start there"},
      {"..", "..", program,
       "CFBundleExecutable \"..\" is not a plain file name in Contents/MacOS, so macOS has nothing to start there"},
      {"a path", "MacOS/A", program,
       "CFBundleExecutable \"MacOS/A\" is not a plain file name in Contents/MacOS, so macOS has nothing to start "
       "there"},
      {"no Contents/MacOS", "A", [](const fs::path& app) { fs::create_directories(app / "Contents"); },
       "Contents/MacOS/A (CFBundleExecutable) is missing (FileNotFound), so macOS has nothing to start"},
      {"Contents/MacOS a link to a real folder", "A",
       [](const fs::path& app) {
         writeMode(app / "Contents/Real/A", testing::kAppProgram, 0755);
         fs::create_directory_symlink("Real", app / "Contents/MacOS");
       },
       "Contents/MacOS/A (CFBundleExecutable) is not in a real folder Contents/MacOS: a symbolic link or a file "
       "stands on the way",
       std::nullopt},
      {"Contents a link", "A",
       [](const fs::path& app) {
         writeMode(app / "Real/MacOS/A", testing::kAppProgram, 0755);
         fs::create_directory_symlink("Real", app / "Contents");
       },
       "Contents/MacOS/A (CFBundleExecutable) is not in a real folder Contents/MacOS: a symbolic link or a file "
       "stands on the way",
       std::nullopt},
      {"no program", "A", [](const fs::path& app) { fs::create_directories(app / "Contents/MacOS"); },
       "Contents/MacOS/A (CFBundleExecutable) is missing (FileNotFound), so macOS has nothing to start"},
      {"a link to the program", "A",
       [](const fs::path& app) {
         writeMode(app / "Contents/MacOS/B", testing::kAppProgram, 0755);
         fs::create_symlink("B", app / "Contents/MacOS/A");
       },
       "Contents/MacOS/A (CFBundleExecutable) is a symbolic link, not the program itself"},
      {"a folder", "A", [](const fs::path& app) { fs::create_directories(app / "Contents/MacOS/A"); },
       "Contents/MacOS/A (CFBundleExecutable) is not a regular file"},
      {"no execute bit", "A",
       [](const fs::path& app) { writeMode(app / "Contents/MacOS/A", testing::kAppProgram, 0644); },
       "Contents/MacOS/A (CFBundleExecutable) has no execute permission (chmod +x)"},
      {"a script", "A", [](const fs::path& app) { writeMode(app / "Contents/MacOS/A", "#!/bin/sh\n", 0755); },
       "Contents/MacOS/A (CFBundleExecutable) is not a Mach-O program (script): an app's executable must be one, "
       "and code that is not Mach-O keeps its signature in extended attributes, which the archive does not carry"},
      {"bytes of no known kind", "A",
       [](const fs::path& app) { writeMode(app / "Contents/MacOS/A", std::string(64, 'z'), 0755); },
       "Contents/MacOS/A (CFBundleExecutable) is not a Mach-O program: an app's executable must be one, and code "
       "that is not Mach-O keeps its signature in extended attributes, which the archive does not carry"},
      {"a name that needs escaping", "A\n", [](const fs::path& app) { fs::create_directories(app / "Contents/MacOS"); },
       "Contents/MacOS/A\\n (CFBundleExecutable) is missing (FileNotFound), so macOS has nothing to start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir work;
    const fs::path app = work / "A.app";
    fs::create_directories(app);
    c.make(app);
    auto bundle = openDirectoryAt(kCurrentDirectory, app.string(), false);
    ASSERT_TRUE(bundle.ok());
    std::optional<Problem> problem = appExecutableProblem(bundle->get(), c.executable);
    if (!c.message) {
      EXPECT_FALSE(problem.has_value()) << problem->message();
      continue;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->severity, Severity::Refusal);
    if (c.name) {
      EXPECT_EQ(problem->message(), *c.message);
      EXPECT_EQ(problem->name, *c.name);
    } else {
      EXPECT_EQ(problem->what, *c.message);
      EXPECT_EQ(problem->naming, Naming::Parenthesised);
    }
  }
}

}  // namespace
}  // namespace harrowmint::pack
