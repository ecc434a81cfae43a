#pragma once

// What the fuzz targets share: scratch folders, descriptors holding an input,
// and snapshots of folders that an input must never touch. A broken harness
// assumption ends the process with a message and abort(), so that libFuzzer
// records it as a crash rather than fuzzing on in a bad state.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace harrowmint::fuzzing {

[[noreturn]] void fail(const char* what, const std::string& detail = {});

// A fresh folder below $TMPDIR (or /tmp), made once per call; never removed
// by this function.
std::string makeScratchFolder(const char* tag);

// An anonymous file holding bytes, positioned at its start.
int anonymousFileWith(const uint8_t* data, size_t size, const char* name);

void writeWholeFile(const std::string& path, std::string_view bytes);

// Removes path and everything below it without following links; gives
// directories their owner bits back first, since an archive may make
// directories the process cannot enter.
void removeTree(const std::string& path);

// Every entry below root (root itself excluded), without following links:
// relative path, kind, mode, size, inode, modification time, link target
// or file content. Two snapshots compare equal exactly when nothing below
// root was created, removed or changed.
std::string snapshotTree(const std::string& root, const std::set<std::string>& skipTopLevel = {});

// The descriptors open in this process.
std::set<int> openDescriptors();

}  // namespace harrowmint::fuzzing
