#include "launcher/base/workspace_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/base/path_rules.h"

namespace harrowmint {
namespace {

// The places a first start makes, for an identity and a home, as the
// launcher joins them: an empty identifier or name is skipped, slashes at
// the seams are not doubled.
TEST(WorkspaceLayout, PlacesBelowTheHome) {
  struct Case {
    std::string_view home, identifier, name;
    std::string_view dataDirectory;
  };
  const Case cases[] = {
      {"/Users/u", "com.example.app", "Example", "/Users/u/Library/Application Support/com.example.app/Example"},
      {"/Users/u/", "com.example.app", "Example", "/Users/u/Library/Application Support/com.example.app/Example"},
      {"/Users/u", "", "Example", "/Users/u/Library/Application Support/Example"},
      {"/Users/u", "com.example.app", "", "/Users/u/Library/Application Support/com.example.app"},
      {"", "com.example.app", "Example", "Library/Application Support/com.example.app/Example"},
      {"/", "id/", "/name", "/Library/Application Support/id/name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + std::string(c.identifier) + " " + std::string(c.name));
    Allocator allocator;
    auto below = dataDirectoryBelowHome(allocator, c.identifier, c.name);
    ASSERT_TRUE(below.ok());
    auto dataDirectory = joinPaths(allocator, {c.home, *below});
    ASSERT_TRUE(dataDirectory.ok());
    EXPECT_EQ(*dataDirectory, c.dataDirectory);
    auto workspace = workspacePathIn(allocator, *dataDirectory);
    ASSERT_TRUE(workspace.ok());
    EXPECT_EQ(*workspace, std::string(c.dataDirectory) + "/self-extraction");
    auto backup = backupPathIn(allocator, *workspace);
    ASSERT_TRUE(backup.ok());
    EXPECT_EQ(*backup, std::string(c.dataDirectory) + "/self-extraction/backup.app");
  }
}

// The tar file is the payload's name less its last extension, whatever that
// extension is, in the workspace.
TEST(WorkspaceLayout, TarFileOfAPayload) {
  struct Case {
    std::string_view payloadPath;
    std::string_view tarName;
  };
  const Case cases[] = {
      {"/b/Contents/Resources/App.tar.zst", "App.tar"},
      {"/b/Contents/Resources/App.zst", "App"},
      {"/b/Contents/Resources/X.app.zst", "X.app"},
      {"/b/Contents/Resources/.zst", ""},
      {"App.tar.zst", "App.tar"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarNameFor(c.payloadPath), c.tarName) << c.payloadPath;
    Allocator allocator;
    auto tarPath = tarPathIn(allocator, "/w", c.payloadPath);
    ASSERT_TRUE(tarPath.ok()) << c.payloadPath;
    EXPECT_EQ(*tarPath, "/w/" + std::string(c.tarName)) << c.payloadPath;
  }
}

}  // namespace
}  // namespace harrowmint
