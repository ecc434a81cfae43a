/*
 * Feeds small made-up environment blocks to environmentValue and compares what it finds.
 */
#include "launcher/base/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace harrowmint {
namespace {

// HOME for the workspace and PATH for the relaunch child are found by the
// same rule.
TEST(EnvironmentValue, FindsTheFirstEntryWithExactlyThatName) {
  struct Case {
    std::vector<std::string> entries;
    const char* name;
    // nullopt means no entry matched, while an empty string means the name is set to nothing:
    // "HOME" gives the first, "HOME=" the second. Only the first equals sign splits an entry, so
    // "HOME=/a=b" gives "/a=b".
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {{"HOME=/u", "HOME=/v"}, "HOME", "/u"},
      {{"HOMEDIR=/x", "home=/y", "HOME=/z"}, "HOME", "/z"},
      {{"HOMEDIR=/x", "home=/y"}, "HOME", std::nullopt},
      {{"HOME"}, "HOME", std::nullopt},
      {{"HOME="}, "HOME", ""},
      {{"HOME=/a=b"}, "HOME", "/a=b"},
      {{}, "HOME", std::nullopt},
      {{"HOME=/h", "PATH=/a:/b"}, "PATH", "/a:/b"},
      {{"PATHX=/wrong", "PATH=/right"}, "PATH", "/right"},
      {{"PATH", "PATH=/after"}, "PATH", "/after"},
      {{"PATH=/first", "PATH=/second"}, "PATH", "/first"},
  };
  for (const Case& c : cases) {
    // The block holds pointers into these strings, so storage must outlive the call and stay
    // unchanged once they are taken. A null pointer ends the block.
    std::vector<std::string> storage = c.entries;
    std::vector<char*> environment;
    for (auto& entry : storage) environment.push_back(entry.data());
    environment.push_back(nullptr);
    auto value = environmentValue(environment.data(), c.name);
    EXPECT_EQ(value ? std::optional<std::string>(std::string(*value)) : std::nullopt, c.value)
        << c.name << " in " << (c.entries.empty() ? "" : c.entries.front());
  }
}

}  // namespace
}  // namespace harrowmint
