#include "pack/hidden_sibling.h"

#include <limits>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/process_calls.h"

namespace harrowmint::pack {

namespace {
std::string prefixOf(std::string_view base, std::string_view tag) {
  return "." + std::string(base) + "." + std::string(tag) + "-";
}

// Plain decimal, no sign, no leading zero, at most limit.
std::optional<uint64_t> decimal(std::string_view digits, uint64_t limit) {
  // Refusing leading zeros leaves each number one spelling, the one std::to_string writes.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after every digit, so a long run of digits stops before it can wrap: with the larger
    // limit used here, 4294967295, value stays below 2^36.
    if (value > limit) return std::nullopt;
  }
  return value;
}
}  // namespace

std::string hiddenSiblingPath(std::string_view parent, std::string_view base, std::string_view tag, int number) {
  return std::string(parent) + "/" + prefixOf(base, tag) + std::to_string(currentProcessId()) + "-" +
         std::to_string(number);
}

Result<std::string> makeHiddenSibling(std::string_view parent, std::string_view base, std::string_view tag) {
  for (int attempt = 0;; ++attempt) {
    std::string path = hiddenSiblingPath(parent, base, tag, attempt);
    Status made = makeDirectoryAt(kCurrentDirectory, path, 0755);
    if (made) return path;
    if (made.error() != ErrorName::PathAlreadyExists || attempt >= 1000) return made.failure();
  }
}

// ".harrowmint-pack.extract-4321-0" gives 4321, while "-04321-0" or a missing last number after
// the same prefix gives none.
std::optional<pid_t> hiddenSiblingMaker(std::string_view name, std::string_view base, std::string_view tag) {
  std::string prefix = prefixOf(base, tag);
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The limit makes the cast to pid_t below exact.
  auto pid = decimal(name.substr(0, dash), static_cast<uint64_t>(std::numeric_limits<pid_t>::max()));
  if (!pid || *pid == 0 || !decimal(name.substr(dash + 1), std::numeric_limits<uint32_t>::max())) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

Result<std::vector<std::string>> abandonedSiblings(std::string_view parent, std::string_view base,
                                                   std::string_view tag) {
  auto listed = namesInFolder(parent, true);
  if (!listed) return listed.failure();
  std::vector<std::string> names;
  for (std::string& name : *listed) {
    auto maker = hiddenSiblingMaker(name, base, tag);
    if (!maker) continue;
    if (*maker != currentProcessId()) {
      auto alive = processExists(*maker);
      if (!alive) return alive.failure();
      if (*alive) continue;
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace harrowmint::pack
