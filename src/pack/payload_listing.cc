#include "pack/payload_listing.h"

#include <sys/stat.h>

#include <cstdio>

#include "launcher/system_calls.h"
#include "launcher/workspace.h"
#include "pack/console.h"
#include "pack/launcher_stages.h"

namespace harrowmint::pack {

namespace {
std::string_view kindName(TarEntryKind kind) {
  switch (kind) {
    case TarEntryKind::RegularFile: return "file";
    case TarEntryKind::Directory: return "directory";
    case TarEntryKind::SymbolicLink: return "symlink";
  }
  return "file";
}

std::string octalMode(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8Length(std::string_view text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Names are bytes. UTF-8 passes through; control characters, quotes and
// backslashes are escaped, and a byte that is not part of well-formed UTF-8
// becomes the code point of the same value, so that any name gives valid
// JSON.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x80 && utf8Length(text, i) > 0) {
      size_t length = utf8Length(text, i);
      out.append(text.substr(i, length));
      i += length - 1;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}
}  // namespace

ArchiveListing readArchive(std::string_view tarPath) {
  ArchiveListing listing;
  auto file = openForReading(kCurrentDirectory, tarPath);
  if (!file) {
    listing.outcome = file.failure();
    return listing;
  }
  TarReader reader(*file);
  for (;;) {
    auto next = reader.nextEntry();
    if (!next) {
      listing.outcome = next.failure();
      break;
    }
    if (!next->has_value()) break;
    const TarEntry& entry = **next;
    ListedEntry listed{entry.kind, entry.mode, entry.size, std::string(entry.fullName()), {}};
    Status consumed;
    if (entry.kind == TarEntryKind::RegularFile) {
      consumed = reader.copyData([](std::string_view) -> Status { return {}; });
    } else if (entry.kind == TarEntryKind::SymbolicLink && entry.size > 0) {
      LinkTargetBuffer buffer;
      auto target = reader.readLinkTarget(buffer);
      if (target) listed.target = std::string(*target);
      else consumed = target.failure();
    }
    listing.entries.push_back(std::move(listed));
    if (!consumed) {
      listing.outcome = consumed;
      break;
    }
  }
  closeHandle(*file);
  return listing;
}

Result<std::string> bundlePayloadPath(Allocator& allocator, std::string_view bundle) {
  std::string resources = std::string(bundle) + "/Contents/Resources";
  auto name = getFilenameFromExtension(allocator, resources, ".zst");
  if (!name) return name.failure();
  return resources + "/" + std::string(*name);
}

std::string formatListing(const std::vector<ListedEntry>& entries, bool json) {
  std::string out;
  if (json) {
    out = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
      const ListedEntry& entry = entries[i];
      out += i == 0 ? "\n  " : ",\n  ";
      out += "{\"kind\": \"" + std::string(kindName(entry.kind)) + "\", \"mode\": ";
      out += entry.kind == TarEntryKind::RegularFile ? "\"" + octalMode(entry.mode) + "\"" : std::string("null");
      out += ", \"size\": " + std::to_string(entry.size) + ", \"name\": " + jsonString(entry.name) + ", \"target\": ";
      out += entry.kind == TarEntryKind::SymbolicLink ? jsonString(entry.target) : std::string("null");
      out += "}";
    }
    out += entries.empty() ? "]\n" : "\n]\n";
    return out;
  }
  for (const ListedEntry& entry : entries) {
    char head[64];
    std::snprintf(head, sizeof head, "%-9s %4s %12llu  ", std::string(kindName(entry.kind)).c_str(),
                  entry.kind == TarEntryKind::RegularFile ? octalMode(entry.mode).c_str() : "-",
                  static_cast<unsigned long long>(entry.size));
    out += head + entry.name;
    if (entry.kind == TarEntryKind::SymbolicLink) {
      out += entry.size == 0 ? std::string(" -> (no target: the launcher skips this link)") : " -> " + entry.target;
    }
    out += "\n";
  }
  return out;
}

Status listPayload(Allocator& allocator, std::string_view input, bool json, Diagnostics& diagnostics) {
  auto status = pathStatusAt(kCurrentDirectory, input, true);
  if (!status) {
    diagnostics.fail(std::string(input) + ": cannot be read (" + std::string(errorNameText(status.error())) + ")");
    return status.failure();
  }
  std::string payload(input);
  if (S_ISDIR(status->st_mode)) {
    auto found = bundlePayloadPath(allocator, input);
    if (!found) {
      diagnostics.fail(std::string(input) + ": no payload (.zst) in Contents/Resources (" +
                       std::string(errorNameText(found.error())) + ")");
      return found.failure();
    }
    payload = *found;
  } else if (!payload.ends_with(".zst") || std::string_view(payload).substr(payload.rfind('/') + 1).starts_with(".zst")) {
    diagnostics.fail(std::string(input) + ": a payload's name ends in .zst");
    return Failure{ErrorName::InvalidArgument};
  }

  auto folder = makeTemporaryFolder("list");
  if (!folder) {
    diagnostics.fail("cannot make a temporary folder (" + std::string(errorNameText(folder.error())) + ")");
    return folder.failure();
  }
  StageRun run;
  Status outcome = runUnpackStages(allocator, payload, *folder, false, run);
  if (!outcome) {
    diagnostics.fail(payload + ": the launcher cannot decompress it: " + std::string(errorNameText(outcome.error())));
    removeTemporaryFolder(*folder);
    return outcome;
  }
  ArchiveListing listing = readArchive(run.tarPath);
  removeTemporaryFolder(*folder);
  (void)writeAll(1, formatListing(listing.entries, json));
  if (!listing.outcome) {
    diagnostics.fail(payload + ": the launcher's reader stops after " + std::to_string(listing.entries.size()) +
                     " entries: " + std::string(errorNameText(listing.outcome.error())));
  }
  return listing.outcome;
}

}  // namespace harrowmint::pack
