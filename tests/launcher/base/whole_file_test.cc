#include "launcher/base/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;

TEST(ReadWholeFile, ReadsEveryByteWhateverTheSize) {
  // 0 and 4096 bytes meet the growth rule's edges: a status size of 0 and
  // the smallest first buffer.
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

// A FIFO's status reports size 0 whatever comes through it; it is read until
// its writer closes it, however slowly the text comes, and without a writer
// it reads as empty (its open does not wait for one).
TEST(ReadWholeFile, FileThatStatusCannotSize) {
  TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  Allocator allocator;
  auto empty = readWholeFile(allocator, fifo);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");

  std::string content(10000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  // Held open for reading and writing, so that this open does not wait.
  int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::thread pieces([&] {
    for (size_t at = 0; at < content.size(); at += 3000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string_view piece = std::string_view(content).substr(at, 3000);
      if (write(writer, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
    }
    close(writer);
  });
  auto text = readWholeFile(allocator, fifo);
  pieces.join();
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(*text == content) << text->size();
}

// The size a caller expects is where the storage starts, not a limit: a
// file longer than that, or shorter, is read whole, and what was read before
// the storage grew is kept.
TEST(ReadAll, ReadsPastWhatTheCallerExpected) {
  TempDir dir;
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  testing::writeFile(dir / "f", content);

  class StringStorage : public ReadStorage {
   public:
    Result<std::span<char>> resize(size_t bytes, size_t kept) override {
      EXPECT_LE(kept, text.size());
      ++resizes;
      text.resize(bytes);
      return std::span<char>(text.data(), text.size());
    }
    std::string text;
    int resizes = 0;
  };
  for (size_t expected : {size_t{0}, size_t{10}, content.size(), content.size() * 2}) {
    SCOPED_TRACE(expected);
    int fd = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Allocator allocator;
    auto text = readAll(allocator, fd, expected);
    ASSERT_TRUE(text);
    EXPECT_TRUE(*text == content) << text->size();

    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    StringStorage storage;
    auto held = readAll(fd, expected, storage);
    close(fd);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, content.size());
    EXPECT_TRUE(storage.text.substr(0, *held) == content);
    // A file as long as expected fits the first storage.
    if (expected >= content.size()) {
      EXPECT_EQ(storage.resizes, 1);
    }
  }
}

TEST(ReadWholeFile, Errors) {
  TempDir dir;
  Allocator allocator;
  EXPECT_EQ(readWholeFile(allocator, (dir / "missing").string()).error(), ErrorName::FileNotFound);
  EXPECT_EQ(readWholeFile(allocator, dir.path().string()).error(), ErrorName::IsDir);
}

}  // namespace
}  // namespace harrowmint
