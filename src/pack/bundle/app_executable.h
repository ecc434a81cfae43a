#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pack/report/problem.h"

namespace harrowmint::pack {

// Why macOS would have nothing to start in the app bundle open as bundle
// (a folder handle): CFBundleExecutable must be a plain file name, and
// Contents/MacOS/<executableName> a regular Mach-O file with an execute bit,
// reached through real folders: no symbolic link is followed in any
// component, so that nothing outside the app can pass for its program.
// A refusal, named by the failing call where one failed and otherwise
// FileNotFound; nullopt when the program is there.
std::optional<Problem> appExecutableProblem(int bundle, std::string_view executableName);

// The CPU types of the slices of Contents/MacOS/<executableName> in the app
// bundle open as bundle, reached as appExecutableProblem reaches it (cpuTypesOf);
// empty when it cannot be read or is no Mach-O, which appExecutableProblem names.
std::vector<uint32_t> appCpuTypes(int bundle, std::string_view executableName);

}  // namespace harrowmint::pack
