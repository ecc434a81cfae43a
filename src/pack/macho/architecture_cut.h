#pragma once

// A launcher cut to the architectures of the app it ships: macOS starts a
// universal launcher on any Mac one of its slices runs on, and then the
// first start installs an app that Mac may not run. Cut to the app's own
// architectures, the download says at once, as any app would, that it does
// not run on that Mac.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"

namespace harrowmint::pack {

// The CPU types of a Mach-O file's slices (file may be its head only;
// fileSize is its whole size), in the order its headers list them: the
// universal header's entries, or a thin file's own; empty when it is no
// Mach-O (machOLayout).
std::vector<uint32_t> cpuTypesOf(std::string_view file, uint64_t fileSize);

// The architectures of cpuTypes by name, sorted, each once: "arm64, x86_64".
std::string architectureList(const std::vector<uint32_t>& cpuTypes);

// Whether every CPU type of some is among all.
bool allAmong(const std::vector<uint32_t>& some, const std::vector<uint32_t>& all);

struct CutLauncher {
  std::string bytes;  // the launcher to ship: the file itself when nothing was left out
  bool cut = false;   // slices were left out
};

// The launcher file (whole, a Mach-O that machOLayout reads) with only the
// slices whose CPU type is among appCpuTypes. Nothing left out: the file
// as it is. One slice left: that slice alone, a thin file. Several: a
// universal file of them, each entry as it was (CPU type, subtype,
// alignment), each slice at the next offset of its alignment after the
// header and the slices before it, in the order they were listed. Slices
// are copied byte for byte, so that the code signature of each, which
// covers its own bytes from its own start, still holds. Errors:
// "InvalidExe" when the launcher has no slice for any of appCpuTypes, or
// is no Mach-O; "OutOfMemory".
Result<CutLauncher> cutToArchitectures(std::string_view file, const std::vector<uint32_t>& appCpuTypes);

}  // namespace harrowmint::pack
