#include "pack/bundle/bundle_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "launcher/base/allocator.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;

TEST(BundleLayout, NamesOfBundlesAndPayloads) {
  struct Case {
    std::string_view name;
    bool bundle;
    bool payload;
    bool unpacksAsBundle;
  };
  const Case cases[] = {
      {"A.app", true, false, false},     {".app", false, false, false},         {"A.app.zst", false, true, true},
      {"A.tar.zst", false, true, false}, {".zst", false, false, false},         {"A.APP", false, false, false},
      {"x.y.app", true, false, false},   {"A.app.tar.zst", false, true, false}, {"backup.app.zst", false, true, true},
      {"A.zst.app", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(isBundleName(c.name), c.bundle);
    EXPECT_EQ(isPayloadName(c.name), c.payload);
    EXPECT_EQ(unpacksAsBundleName(c.name), c.unpacksAsBundle);
  }
  EXPECT_EQ(inBundle("A.app", kInfoPlist), "A.app/Contents/Info.plist");
  EXPECT_EQ(inBundle("A.app", kMacOS, "A"), "A.app/Contents/MacOS/A");
}

// The one finder of verify, list and extract: each way a bundle's
// Contents/Resources can fail a first start, with its error and words.
TEST(BundleLayout, FindPayloadRefusesWhatAFirstStartCannotTakeAsItsPayload) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& resources)> make;
    ErrorName error;    // ErrorName::Unexpected: found
    std::string words;  // in the message, after the bundle's path
  };
  auto file = [](const fs::path& path) { std::ofstream(path) << "x"; };
  const Case cases[] = {
      {"one payload", [&](const fs::path& r) { file(r / "A.tar.zst"); }, ErrorName::Unexpected, ""},
      {"none", [&](const fs::path& r) { file(r / "A.tar"); }, ErrorName::FileNotFound,
       "/Contents/Resources: no payload (.zst); the launcher would stop with FileNotFound"},
      {"two",
       [&](const fs::path& r) {
         file(r / "A.tar.zst");
         file(r / "B.zst");
       },
       ErrorName::PathAlreadyExists, "/Contents/Resources holds 2 payloads ("},
      {"a payload named like a bundle once decompressed", [&](const fs::path& r) { file(r / "A.app.zst"); },
       ErrorName::BadPathName,
       "/Contents/Resources/A.app.zst: a payload named *.app.zst decompresses to a tar file named like a bundle; "
       "name it A.tar.zst"},
      {"a linked payload",
       [&](const fs::path& r) {
         file(r / "../elsewhere");
         fs::create_symlink("../elsewhere", r / "A.tar.zst");
       },
       ErrorName::BadPathName, "/Contents/Resources/A.tar.zst is a symbolic link"},
      {"a linked Contents/Resources",
       [&](const fs::path& r) {
         fs::create_directories(r.parent_path() / "Real");
         file(r.parent_path() / "Real/A.tar.zst");
         fs::create_symlink("Real", r);
       },
       ErrorName::BadPathName, "/Contents/Resources is a symbolic link"},
      {"a FIFO", [&](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "A.tar.zst").c_str(), 0644), 0); },
       ErrorName::NotSupported, "/Contents/Resources/A.tar.zst: the payload is a FIFO, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir work;
    const fs::path bundle = work / "A.app";
    const fs::path resources = bundle / "Contents/Resources";
    if (std::string(c.what) == "a linked Contents/Resources") {
      fs::create_directories(bundle / "Contents");
    } else {
      fs::create_directories(resources);
    }
    c.make(resources);
    Allocator allocator;
    std::string payload;
    ToolOutcome found = findPayload(allocator, bundle.string(), payload);
    if (c.error == ErrorName::Unexpected) {
      ASSERT_TRUE(found.ok()) << found.failure().message();
      EXPECT_EQ(payload, (resources / "A.tar.zst").string());
      continue;
    }
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.failure().name, c.error);
    EXPECT_NE(found.failure().message().find(bundle.string() + c.words), std::string::npos)
        << found.failure().message();
    EXPECT_TRUE(payload.empty());
  }
}

}  // namespace
}  // namespace harrowmint::pack
