/*
 * Tells from a plain file's existence alone whether the ticket's place is taken, and words that
 * state for a report.
 */
#include "pack/seal/ticket.h"

#include "pack/seal/seal_files.h"

namespace harrowmint::pack {

TicketState ticketStateAt(const std::string& path) {
  return plainFileExists(path) ? TicketState::Unchecked : TicketState::None;
}

std::string_view ticketText(TicketState state) {
  return state == TicketState::Unchecked ? "a file is in the ticket's place, not checked" : "none";
}

}  // namespace harrowmint::pack
