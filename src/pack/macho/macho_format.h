#pragma once

// What kind of program the launcher file is, read from its Mach-O headers
// and load commands, so that the tool can say before shipping whether macOS
// can start it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// The most of a launcher file that is read: far more than a launcher's
// slices take; headers or load commands beyond it count as damaged.
inline constexpr size_t kLauncherReadLimit = 16 << 20;
// Enough of a file's start for describeLauncher to tell whether it is a
// Mach-O at all (its machO); whether macOS can start it takes the whole file.
inline constexpr size_t kMachOHeadBytes = 1024;

// What a file is by its first bytes.
enum class FileKind {
  Thin32,     // a 32-bit Mach-O
  Thin64,     // a 64-bit Mach-O
  Universal,  // a universal Mach-O
  Elf,        // not Mach-O: an ELF program
  Script,     // not Mach-O: "#!"
  Other,      // not Mach-O, nothing else to say
};

// A file's format in its parts, from which its words are made
// (describedFormat), never read back from them.
struct FormatDescription {
  FileKind kind = FileKind::Other;
  std::vector<std::string> architectures;  // a Mach-O's, universal ones sorted: "arm64", "x86_64", "cpu 0x.."
  // Why macOS would not start a Mach-O, as it reads after ", but ": "its
  // arm64 slice has no code signature", "it is not built for macOS"; empty
  // when it would.
  std::string fault;
};

// Whether kind is a Mach-O's.
bool isMachOKind(FileKind kind);

// The word for a file that is no Mach-O: "ELF", "script"; empty for
// FileKind::Other and the Mach-O kinds.
std::string_view notMachOKindName(FileKind kind);

// The description's words: "Mach-O universal (arm64, x86_64)", "Mach-O
// 64-bit (arm64), but it is not built for macOS", "ELF (not Mach-O)",
// "script (not Mach-O)", "not Mach-O".
std::string describedFormat(const FormatDescription& description);

struct LauncherFormat {
  bool machO = false;        // a Mach-O program, thin or universal
  bool startsOnMac = false;  // and one that macOS can start (below)
  FormatDescription described;
  std::string description() const { return describedFormat(described); }
  // The lowest macOS any slice starts on, from LC_BUILD_VERSION's minos or
  // LC_VERSION_MIN_MACOSX's version (X.Y.Z as 16.8.8 bits); 0 when no slice
  // says.
  uint32_t lowestMinimumSystem = 0;
};

// Reads file, a launcher's bytes (a file cut at kLauncherReadLimit is read
// as far as it goes; fileSize is its whole size), through machOLayout:
// - cf fa ed fe / ce fa ed fe: thin 64-bit / 32-bit Mach-O, named
//   "Mach-O 64-bit (arm64)" with the CPU type stored after the magic;
// - ca fe ba be / ca fe ba bf, big-endian: universal, named
//   "Mach-O universal (arm64, x86_64)" with its architectures sorted, but
//   only with 1 to 16 architectures whose slices lie inside the file after
//   the header; Java class files share the first magic and fail these checks;
// - anything else: not Mach-O, described as "ELF (not Mach-O)", "script (not
//   Mach-O)" or "not Mach-O".
// CPU types other than x86_64, arm64 (and arm64e), i386, arm, ppc and ppc64
// are named "cpu 0x<hex>".
// A Mach-O starts on a Mac only as the kernel loads it: a universal header
// of the 32-bit form, naming no architecture twice, with slices that do not
// overlap; and every slice a 64-bit executable (MH_EXECUTE) for arm64 (not
// arm64e, which macOS runs only for Apple's own programs) or x86_64, with
// the CPU type and subtype its universal entry names, exactly, whose load commands lie within it, built for macOS
// (LC_BUILD_VERSION for macOS, or LC_VERSION_MIN_MACOSX), with a code
// signature on arm64 (macOS runs no unsigned arm64 code), and a code
// signature that holds wherever there is one (readSliceSignature: the
// superblob, its code directories, every page hash), as the app's own code
// is checked. Otherwise the description goes on with the fault, or the
// first slice's: "Mach-O universal (arm64, x86_64), but its arm64 slice has
// no code signature", "Mach-O 64-bit (x86_64), but it is not built for
// macOS", "..., but its arm64 slice has a broken code signature: page 3
// differs (SHA-256)".
LauncherFormat describeLauncher(std::string_view file, uint64_t fileSize);
inline LauncherFormat describeLauncher(std::string_view file) { return describeLauncher(file, file.size()); }

// What the open file is, from its first bytes (kMachOHeadBytes: enough to
// tell Mach-O from anything else), the kind named from the status of the
// open file itself; nullopt for no regular file, or one that cannot be read.
std::optional<LauncherFormat> formatFromHead(int file);

// describeLauncher of the file at path. Errors: the open, status and read
// tables; "OutOfMemory".
Result<LauncherFormat> readLauncherFormat(std::string_view path);

// A launcher file's bytes as the tool reads them: at most
// kLauncherReadLimit, and the file's whole size. Errors: as
// readLauncherFormat.
struct LauncherFile {
  std::string bytes;
  uint64_t size = 0;
};
Result<LauncherFile> readLauncherFile(std::string_view path);

// checkLauncherFormat's judgement of a format already read, of the launcher
// at path.
void judgeLauncherFormat(std::string_view path, const LauncherFormat& format, Diagnostics& diagnostics);

// readLauncherFormat for a launcher about to ship, or shipped: one that does
// not start on a Mac gets a warning into diagnostics that the bundle will
// not start on macOS, or under --strict that as a refusal. Errors: those of
// readLauncherFormat, with nothing put into diagnostics.
Result<LauncherFormat> checkLauncherFormat(std::string_view path, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
