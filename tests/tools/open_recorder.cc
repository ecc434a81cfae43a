// A stand-in for the system's `open`: records its whole argument vector
// (argv[0] included, which a shell script cannot see), its parent's process
// id, the descriptors it holds (listed through /dev/fd, which Linux and
// macOS both have) and its environment into the file named by
// HARROWMINT_OPEN_RECORD.
// The record appears at once and whole (written beside it, then renamed).

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv, char** envp) {
  const char* recordPath = std::getenv("HARROWMINT_OPEN_RECORD");
  if (recordPath == nullptr) return 2;
  std::string record;
  for (int i = 0; i < argc; ++i) record += std::string("arg:") + argv[i] + "\n";
  record += "ppid:" + std::to_string(getppid()) + "\n";
  DIR* listing = opendir("/dev/fd");
  if (listing == nullptr) return 2;
  int own = dirfd(listing);
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == own) continue;
    record += "fd:" + name + "\n";
  }
  closedir(listing);
  for (char** entry = envp; *entry != nullptr; ++entry) record += std::string("env:") + *entry + "\n";

  std::string partial = std::string(recordPath) + ".partial";
  FILE* file = std::fopen(partial.c_str(), "w");
  if (file == nullptr) return 2;
  std::fwrite(record.data(), 1, record.size(), file);
  std::fclose(file);
  return std::rename(partial.c_str(), recordPath) == 0 ? 0 : 2;
}
