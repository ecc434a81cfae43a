#pragma once

// What kind of program the launcher file is, judged from its first bytes, so
// that the tool can say before shipping whether macOS can start it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/base/result.h"
#include "pack/diagnostics.h"

namespace harrowmint::pack {

// Enough for a universal header with the largest architecture count taken
// (16 entries of 32 bytes after the 8-byte header).
inline constexpr size_t kLauncherHeadBytes = 1024;

struct LauncherFormat {
  bool machO = false;       // a Mach-O program, thin or universal
  std::string description;  // "Mach-O universal (arm64, x86_64)", "ELF (not Mach-O)", ...
};

// Reads head, the first bytes of a file of fileSize bytes (at most
// kLauncherHeadBytes are looked at):
// - cf fa ed fe / ce fa ed fe: thin 64-bit / 32-bit Mach-O, named
//   "Mach-O 64-bit (arm64)" with the CPU type stored after the magic;
// - ca fe ba be / ca fe ba bf, big-endian: universal, named
//   "Mach-O universal (arm64, x86_64)" with its architectures sorted, but
//   only with 1 to 16 architectures whose entries lie in head and whose
//   slices lie inside the file after the header; Java class files share the
//   first magic and fail these checks;
// - anything else: not Mach-O, described as "ELF (not Mach-O)", "script (not
//   Mach-O)" or "not Mach-O".
// CPU types other than x86_64, arm64 (and arm64e), i386, arm, ppc and ppc64
// are named "cpu 0x<hex>".
LauncherFormat describeLauncher(std::string_view head, uint64_t fileSize);

// describeLauncher of the file at path. Errors: the open, status and read
// tables.
Result<LauncherFormat> readLauncherFormat(std::string_view path);

// readLauncherFormat for a launcher about to ship, or shipped: one that is
// not Mach-O gets a warning into diagnostics that the bundle will not start
// on macOS, or with strict that as a refusal. Errors: those of
// readLauncherFormat, with nothing put into diagnostics.
Result<LauncherFormat> checkLauncherFormat(std::string_view path, bool strict, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
