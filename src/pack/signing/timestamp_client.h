#pragma once

// A secure timestamp from an RFC 3161 server: the query (SHA-256 of the
// signature's value, a nonce, the server's certificate asked for) made and
// the reply read through libcrypto's TS functions, sent over HTTP through
// libcurl with a time limit.

#include <string>
#include <string_view>
#include <variant>

#include "pack/signing/cms_signer.h"

namespace harrowmint::pack {

// Apple's server, which codesign uses.
inline constexpr std::string_view kAppleTimestampUrl = "http://timestamp.apple.com/ts01";
// The longest a server may take to answer, in seconds.
inline constexpr long kTimestampTimeoutSeconds = 30;

// The token the server at url gives for signatureValue, or why there is
// none, a sentence naming the server: "the timestamp server
// http://... cannot be reached (Couldn't connect to server)", "... answered
// with HTTP status 500", "... answered with no timestamp reply", "...
// refused the request (status 2)", "... answered with a timestamp for
// other data".
std::variant<TimestampToken, std::string> requestTimestamp(const std::string& url, std::string_view signatureValue);

}  // namespace harrowmint::pack
