#include "launcher/base/whole_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;

TEST(ReadWholeFile, ReadsEveryByteWhateverTheSize) {
  // 0 and 4096 bytes meet the growth rule's edges: a status size of 0 and a
  // first read that fills the buffer exactly.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{3 << 20}}) {
    TempDir dir;
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    testing::writeFile(dir / "f", content);
    Allocator allocator;
    auto text = readWholeFile(allocator, (dir / "f").string());
    ASSERT_TRUE(text) << size;
    EXPECT_EQ(*text, content) << size;
  }
}

TEST(ReadWholeFile, FileThatStatusCannotSize) {
  // /proc files report size 0 but have content.
  Allocator allocator;
  auto text = readWholeFile(allocator, "/proc/self/status");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Name:"), std::string_view::npos);
}

TEST(ReadWholeFile, Errors) {
  TempDir dir;
  Allocator allocator;
  EXPECT_EQ(readWholeFile(allocator, (dir / "missing").string()).error(), ErrorName::FileNotFound);
  EXPECT_EQ(readWholeFile(allocator, dir.path().string()).error(), ErrorName::IsDir);
}

}  // namespace
}  // namespace harrowmint
