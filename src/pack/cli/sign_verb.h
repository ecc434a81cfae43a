#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pack/cli/command_line.h"
#include "pack/report/problem.h"
#include "pack/signing/bundle_signer.h"

namespace harrowmint::pack {

class ToolReportPrinter;

// The signing options sign and pack --sign share, with a value and without.
extern const std::vector<std::string_view> kSigningOptionsWithValue;
extern const std::vector<std::string_view> kSigningFlags;

// The signing options in parsed, the identity being identity: the password
// read from --password-file (its first line) or HARROWMINT_IDENTITY_PASSWORD
// in environment, the timestamp server (Apple's unless --timestamp-url or
// --no-timestamp), SOURCE_DATE_EPOCH as the signing time; or the usage
// error's message.
std::variant<SigningOptions, std::string> signingOptionsFrom(const Parsed& parsed, std::string identity,
                                                             char* const* environment);

// The usage error for a password given on the command line (--password,
// --password=..., --pass...), which is refused without its value being
// shown; nullopt when there is none.
std::optional<std::string> passwordOnCommandLine(const std::vector<std::string_view>& arguments);

// Signs the working copy at path (what will be put in place as shown), then
// checks what it wrote as verify checks a signature, the CMS included, and
// prints the signature's line. A signature that does not hold is a failure.
ToolOutcome signWorkingCopy(const std::string& path, const std::string& shown, const SigningOptions& options,
                            Diagnostics& diagnostics, ToolReportPrinter& printer);

// harrowmint-pack sign BUNDLE --identity FILE.p12 [options]: status 0, 1, or 2
// for a usage error.
int runSignVerb(const std::vector<std::string_view>& arguments, char* const* environment, ToolReportPrinter& printer);

}  // namespace harrowmint::pack
