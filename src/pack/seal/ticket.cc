#include "pack/seal/ticket.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"

namespace harrowmint::pack {

TicketState ticketStateAt(const std::string& path) {
  auto status = pathStatusAt(kCurrentDirectory, path, /*followLast=*/false);
  return status && S_ISREG(status->st_mode) ? TicketState::Unchecked : TicketState::None;
}

std::string_view ticketText(TicketState state) {
  return state == TicketState::Unchecked ? "a file is in the ticket's place, not checked" : "none";
}

}  // namespace harrowmint::pack
