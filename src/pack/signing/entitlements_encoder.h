#pragma once

// An app's entitlements in the two forms a signature carries them: the XML
// property list as given, and the DER form macOS reads since macOS 12
// ([APPLICATION 16] { version 1, [16] dictionary }, each dictionary its
// sorted (key, value) SEQUENCEs, booleans, strings, integers and arrays as
// their ASN.1 types), encoded through libcrypto.

#include <string>
#include <string_view>
#include <variant>

namespace harrowmint::pack {

struct EncodedEntitlements {
  std::string xml;  // the property list as an XML file
  std::string der;
};

// The entitlements in bytes (a property list, XML or binary, whose root is
// a dictionary), or why they cannot be: "it is not a property list", "its
// root is not a dictionary", "it holds a value of a kind entitlements do
// not take (data, a date or a real)".
std::variant<EncodedEntitlements, std::string> encodeEntitlements(std::string_view bytes);

}  // namespace harrowmint::pack
