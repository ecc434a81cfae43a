#include "pack/macho/architecture_cut.h"

#include <algorithm>
#include <new>
#include <set>

#include "pack/macho/macho_slices.h"

namespace harrowmint::pack {

namespace {
constexpr size_t kEntryBytes = 20;      // one entry of the 32-bit universal header
constexpr size_t kWideEntryBytes = 32;  // and of the 64-bit one
constexpr uint32_t kLargestAlign = 16;  // 64 KiB, beyond any page size macOS uses

void appendBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift & 0xff));
}

uint64_t alignedUp(uint64_t offset, uint32_t align) {
  uint64_t unit = uint64_t{1} << align;
  return (offset + unit - 1) & ~(unit - 1);
}
}  // namespace

std::vector<uint32_t> cpuTypesOf(std::string_view file, uint64_t fileSize) {
  std::vector<uint32_t> types;
  for (const MachOSlice& slice : machOLayout(file, fileSize).slices) types.push_back(slice.cpuType);
  return types;
}

std::string architectureList(const std::vector<uint32_t>& cpuTypes) {
  std::set<std::string> names;
  for (uint32_t type : cpuTypes) names.insert(architectureName(type, 0));
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

bool allAmong(const std::vector<uint32_t>& some, const std::vector<uint32_t>& all) {
  return std::ranges::all_of(some, [&](uint32_t type) { return std::ranges::find(all, type) != all.end(); });
}

Result<CutLauncher> cutToArchitectures(std::string_view file, const std::vector<uint32_t>& appCpuTypes) {
  MachOLayout layout = machOLayout(file, file.size());
  std::vector<size_t> kept;
  for (size_t i = 0; i < layout.slices.size(); ++i) {
    if (std::ranges::find(appCpuTypes, layout.slices[i].cpuType) != appCpuTypes.end()) kept.push_back(i);
  }
  if (kept.empty()) return Failure{ErrorName::InvalidExe};
  try {
    if (kept.size() == layout.slices.size()) return CutLauncher{std::string(file), false};
    if (kept.size() == 1) {
      const MachOSlice& slice = layout.slices[kept.front()];
      return CutLauncher{std::string(file.substr(slice.offset, slice.size)), true};
    }
    // Written in the 32-bit form, the only one the kernel loads.
    std::string out;
    appendBigEndian32(out, kUniversalMagic);
    appendBigEndian32(out, static_cast<uint32_t>(kept.size()));
    uint64_t offset = 8 + kept.size() * kEntryBytes;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> aligns;
    for (size_t i : kept) {
      const MachOSlice& slice = layout.slices[i];
      size_t entry = 8 + i * (layout.wideUniversal ? kWideEntryBytes : kEntryBytes);
      uint32_t align = std::min(bigEndian32(file, entry + (layout.wideUniversal ? 24 : 16)), kLargestAlign);
      offset = alignedUp(offset, align);
      if (offset + slice.size > UINT32_MAX) return Failure{ErrorName::FileTooBig};
      offsets.push_back(offset);
      aligns.push_back(align);
      offset += slice.size;
    }
    for (size_t k = 0; k < kept.size(); ++k) {
      const MachOSlice& slice = layout.slices[kept[k]];
      appendBigEndian32(out, slice.cpuType);
      appendBigEndian32(out, slice.cpuSubtype);
      appendBigEndian32(out, static_cast<uint32_t>(offsets[k]));
      appendBigEndian32(out, static_cast<uint32_t>(slice.size));
      appendBigEndian32(out, aligns[k]);
    }
    for (size_t k = 0; k < kept.size(); ++k) {
      const MachOSlice& slice = layout.slices[kept[k]];
      out.resize(offsets[k], '\0');
      out.append(file.substr(slice.offset, slice.size));
    }
    return CutLauncher{std::move(out), true};
  } catch (const std::bad_alloc&) {
    return Failure{ErrorName::OutOfMemory};
  }
}

}  // namespace harrowmint::pack
