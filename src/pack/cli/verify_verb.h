#pragma once

#include <string_view>
#include <vector>

namespace harrowmint::pack {

class ToolReportPrinter;

// harrowmint-pack verify BUNDLE.app [options]: its help with --help (-h),
// its options parsed and checked (a usage error, status 2), and then the
// checks (verifyBundle, bundle_verification.h), status 0 or 1.
int runVerifyVerb(const std::vector<std::string_view>& arguments, char* const* environment, ToolReportPrinter& printer);

}  // namespace harrowmint::pack
