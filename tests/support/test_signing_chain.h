#pragma once

// A signing set-up of the test's own, made by the openssl command-line
// tool: a root, an intermediate marked as Apple marks Developer ID's
// (1.2.840.113635.100.6.2.6), and a leaf with Developer ID Application's
// critical mark (1.2.840.113635.100.6.1.13), code signing, and the team in
// its subject's OU and UID: everything a forger can copy of Apple's
// certificates but the root. And the CMS edits of libcrypto that tests
// need: a detached signature over bytes, a timestamp token moved from one
// signature into another.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace harrowmint::testing {

struct TestSigningChain {
  std::filesystem::path folder;
  std::filesystem::path root;          // PEM
  std::filesystem::path intermediate;  // PEM
  std::filesystem::path leaf;          // PEM
  std::filesystem::path leafKey;       // PEM
};

// The set-up in folder, the leaf named "Developer ID Application: Forged
// (<team>)" with OU and UID team; nullopt with why when openssl fails or is
// missing.
std::optional<TestSigningChain> makeTestSigningChain(const std::filesystem::path& folder, const std::string& team,
                                                     std::string& why);

// A CMS SignedData over content, detached, SHA-256, signed by the chain's
// leaf and carrying the leaf and the intermediate (never the root), as DER;
// empty when openssl fails.
std::string signDetached(const TestSigningChain& chain, std::string_view content);

// The RFC 3161 token of a CMS signature's signer (its unsigned
// id-aa-timeStampToken), as DER; empty when it has none.
std::string timestampTokenOf(std::string_view cms);

// cms with token set as its signer's timestamp token (any it had removed),
// or without one when token is empty, as DER.
std::string withTimestampToken(std::string_view cms, std::string_view token);

}  // namespace harrowmint::testing
