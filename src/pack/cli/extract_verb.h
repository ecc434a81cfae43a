#pragma once

#include <string_view>
#include <vector>

namespace harrowmint::pack {

class ToolReportPrinter;

// harrowmint-pack extract BUNDLE.app DIR [options]: its help with --help
// (-h), its options parsed and checked (a usage error, status 2), and then
// the extraction (extractApp, app_extraction.h), status 0 or 1; with --json
// its report as one JSON object on standard output.
int runExtractVerb(const std::vector<std::string_view>& arguments, char* const* environment,
                   ToolReportPrinter& printer);

}  // namespace harrowmint::pack
