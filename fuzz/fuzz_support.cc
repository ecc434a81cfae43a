/*
 * Gives the fuzz targets their scratch files and two before-and-after checks, a text snapshot of a
 * folder tree and the set of open descriptors. Failures while preparing files or listing folders
 * end in fail(), which aborts, so callers have no error results to test. A snapshot is one string
 * built by a recursive walk and is meant to be compared whole, which is why the walk's order and
 * the recorded fields must be repeatable. Nothing is kept between calls.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_platform.h"

// Weak, since the seed replay of the ordinary builds links no sanitizer
// run-time; there the message on descriptor 2 is the whole report.
extern "C" void __sanitizer_report_error_summary(const char* error_summary) __attribute__((weak));

namespace harrowmint::fuzzing {

// errno is read here, so the number in the message means something only when the call directly
// follows a failed system call; after a failed comparison it is a leftover. Callers rely on no
// return: they go on to use the pointer or descriptor they have just tested.
void fail(const char* what, const std::string& detail) {
  std::string message = std::string("fuzz harness: ") + what + " " + detail + " (errno " + std::to_string(errno) + ")";
  std::fprintf(stderr, "%s\n", message.c_str());
  // Runs with -close_fd_mask=2 discard descriptor 2; the sanitizers' report
  // descriptor is the one libFuzzer keeps.
  if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(message.c_str());
  std::abort();
}

std::string makeScratchFolder(const char* tag) {
  std::string prefix = std::string("harrowmint-fuzz-") + tag + "-";
  auto made = testing::makeFreshFolder(prefix);
  if (!made) fail("mkdtemp", prefix);
  return made->string();
}

namespace {
// One write() may take only part of the bytes, hence the loop. A result of 0 counts as failure, so
// the loop cannot spin, and size 0 writes nothing and succeeds.
void writeAllBytes(int fd, const uint8_t* data, size_t size, const std::string& what) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write", what);
    data += written;
    size -= static_cast<size_t>(written);
  }
}
}  // namespace

int anonymousFileWith(const uint8_t* data, size_t size, const char* name) {
  int fd = testing::anonymousFile(name);
  if (fd < 0) fail("anonymous file", name);
  writeAllBytes(fd, data, size, name);
  // Writing leaves the offset at the end, where a reader would see an empty file. The caller owns
  // the returned descriptor.
  if (::lseek(fd, 0, SEEK_SET) != 0) fail("lseek", name);
  return fd;
}

void writeWholeFile(const std::string& path, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail if the last path component is a link; links in earlier
  // components are still followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) fail("open for writing", path);
  writeAllBytes(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
  ::close(fd);
}

namespace {
std::vector<std::string> sortedNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) fail("opendir", directory);
  while (dirent* entry = ::readdir(listing)) {
    // Descending into these two would make the snapshot's recursion endless.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(listing);
  // readdir() promises no order, so unsorted names could make two snapshots of an unchanged tree
  // differ.
  std::sort(names.begin(), names.end());
  return names;
}

std::string fileContent(const std::string& path) {
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // An unreadable file gets a fixed marker instead of ending the run, so it compares equal in both
  // snapshots.
  if (fd < 0) return "<unreadable>";
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

void snapshotInto(const std::string& root, const std::string& relative, const std::set<std::string>& skip,
                  std::string& out) {
  std::string directory = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : sortedNames(directory)) {
    // Names are skipped at the top only: with "workspace" in skip, root/workspace is left out but
    // root/outside/workspace would be recorded.
    if (relative.empty() && skip.count(name) != 0) continue;
    std::string path = directory + "/" + name;
    std::string entry = relative.empty() ? name : relative + "/" + name;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) fail("lstat", path);
    struct timespec modified = testing::modificationTime(status);
    // Only bounded numbers go into this buffer; the name is appended separately, so a long one
    // cannot cut the line short. Access time is left out because taking the snapshot can itself
    // change it.
    char line[256];
    std::snprintf(line, sizeof line, " mode=%o size=%lld ino=%llu mtime=%lld.%09ld\n",
                  static_cast<unsigned>(status.st_mode), static_cast<long long>(status.st_size),
                  static_cast<unsigned long long>(status.st_ino), static_cast<long long>(modified.tv_sec),
                  static_cast<long>(modified.tv_nsec));
    out += entry;
    out += line;
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      // readlink() adds no terminating zero, so the returned length marks the end.
      ssize_t length = ::readlink(path.c_str(), target, sizeof target);
      out += "  -> " + std::string(target, length < 0 ? 0 : static_cast<size_t>(length)) + "\n";
    } else if (S_ISREG(status.st_mode)) {
      out += "  content " + fileContent(path) + "\n";
    } else if (S_ISDIR(status.st_mode)) {
      // The kind comes from lstat(), so a link to a folder is recorded but not entered.
      snapshotInto(root, entry, skip, out);
    }
  }
}
}  // namespace

std::string snapshotTree(const std::string& root, const std::set<std::string>& skipTopLevel) {
  std::string out;
  snapshotInto(root, "", skipTopLevel, out);
  return out;
}

void removeTree(const std::string& path) {
  // A leftover folder would make the next input's mkdir fail, so it ends the run here.
  if (!testing::removeTestTree(path)) fail("remove", path);
}

std::set<int> openDescriptors() {
  std::set<int> descriptors;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) fail("opendir", "/proc/self/fd");
  int own = ::dirfd(listing);
  while (dirent* entry = ::readdir(listing)) {
    // atoi() would turn "." and ".." into 0 and report descriptor 0 as open.
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    // The listing has a descriptor of its own, which is closed before the set is returned.
    if (fd != own) descriptors.insert(fd);
  }
  ::closedir(listing);
  return descriptors;
}

}  // namespace harrowmint::fuzzing
