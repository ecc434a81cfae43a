#pragma once

// The notarization ticket's place in a bundle, Contents/CodeResources,
// where xcrun stapler puts the ticket it fetched. macOS hands the file's
// bytes to its ticket service without reading them itself, and Apple's
// published material gives no format for them, so the tool cannot tell a
// ticket from any other file there, nor which code directory hashes it
// names: it says only that a file is in the ticket's place, and never calls
// it stapled.

#include <string>
#include <string_view>

namespace harrowmint::pack {

enum class TicketState {
  None,       // nothing there
  Unchecked,  // a regular file is there, not checked
};

// The state of the ticket's place at path (the bundle's Contents/CodeResources).
TicketState ticketStateAt(const std::string& path);

// "none", "a file is in the ticket's place, not checked".
std::string_view ticketText(TicketState state);

}  // namespace harrowmint::pack
