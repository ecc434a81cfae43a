/*
 * Runs the list verb: it maps the switches to ListOptions and hands the one operand to
 * listPayload, which does the reading and printing. Nothing is gathered here on the way, so the
 * outcome alone decides the status that report returns.
 */
#include "pack/cli/list_verb.h"

#include "launcher/base/allocator.h"
#include "pack/cli/command_line.h"
#include "pack/cli/verb.h"
#include "pack/readback/payload_listing.h"

namespace harrowmint::pack {

namespace {
constexpr std::string_view kListHelp =
    "usage: harrowmint-pack list BUNDLE.app|PAYLOAD.zst [-H] [-q] [--json]\n"
    "\n"
    "Decompresses the payload (a bundle's first Contents/Resources/*.zst, or the\n"
    "file given) with the launcher's own stage and prints its entries as the\n"
    "launcher's reader sees them: kind, mode (regular files only), size, name and\n"
    "link target. Backslashes, control characters and bytes that are not UTF-8\n"
    "in names are escaped (\\\\, \\n, \\t, \\r, \\xHH), so each entry is one line. The\n"
    "last line gives the totals: entries, bytes of content, bytes of tar, the\n"
    "payload's size and the ratio of tar to payload. Entries are printed as they\n"
    "are decompressed; when standard output is closed (list | head) the listing\n"
    "stops at once, without decompressing the rest.\n"
    "\n"
    "options:\n"
    "  -H, --human  sizes as KiB, MiB, GiB\n"
    "  -q, --quiet  the entries only, without the totals line\n"
    "  --json       one JSON object instead: \"payload\" (compressed_size, frames,\n"
    "               skippable_frames, window_size, content_size or null when a\n"
    "               frame does not declare it, checksums), read from the frame\n"
    "               headers, and \"entries\", objects with kind, mode, size, name\n"
    "               and target; a name or target that is not UTF-8 is null, with\n"
    "               its bytes in name_base64 or target_base64\n";
}  // namespace

int runListVerb(const std::vector<std::string_view>& arguments, char* const* environment, ToolReportPrinter& printer) {
  const VerbSyntax syntax{"list", kListHelp,
                          {},     {"--json", "-H", "--human", "-q", "--quiet"},
                          1,      "list takes one BUNDLE.app or PAYLOAD.zst"};
  Parsed parsed;
  if (auto ended = parseVerbArguments(arguments, syntax, parsed, printer)) return *ended;
  ListOptions options;
  // Switches that are not given keep the defaults of ListOptions. --json and --human may both be
  // set; how they combine is left to listPayload. -q is accepted by the syntax but read below,
  // through wantsQuiet.
  for (const auto& option : parsed.options) {
    if (option.first == "--json") options.json = true;
    if (option.first == "-H" || option.first == "--human") options.human = true;
  }
  // Quiet drops the totals line and does not silence the printer as in the other verbs, because
  // the entries are the result the user asked for.
  options.totals = !wantsQuiet(parsed);
  Allocator allocator;
  ToolOutcome outcome = listPayload(allocator, parsed.positional[0], options, environment, printer);
  // The listing is given no Diagnostics to fill, so report gets an empty one. This function makes
  // no working folder either, which is why the interruption calls of pack, sign and extract do not
  // appear here.
  return report(outcome, Diagnostics{}, printer);
}

}  // namespace harrowmint::pack
