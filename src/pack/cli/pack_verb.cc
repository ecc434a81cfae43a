/*
 * Turns the arguments of pack into PackOptions, plans the bundle, builds it in a hidden folder
 * beside the output and moves it into place. runPackVerb settles the options and the environment
 * first; packBundle then goes through planPack, writeBundle, signWorkingCopy when signing is asked
 * for, and putInPlace, in that order. One Diagnostics gathers warnings and refusals along the way,
 * and report turns it and the outcome into the exit status. Signals are held back while the
 * working folder exists and let through again after the report.
 */
#include "pack/cli/pack_verb.h"

#include <algorithm>
#include <string>

#include "launcher/base/allocator.h"
#include "launcher/base/environment.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/remove_tree.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/cli/anchor_option.h"
#include "pack/cli/command_line.h"
#include "pack/cli/sign_verb.h"
#include "pack/cli/verb.h"
#include "pack/packing/bundle_writer.h"
#include "pack/packing/output_placement.h"
#include "pack/packing/pack_options.h"
#include "pack/packing/pack_plan.h"
#include "pack/payload/tar_writer.h"
#include "pack/report/name_encoding.h"
#include "pack/report/problem.h"
#include "pack/source/source_date_epoch.h"
#include "pack/system/hidden_sibling.h"
#include "pack/system/interruption.h"

namespace harrowmint::pack {

namespace {
// Prints what the plan found before the bundle is written, so the user sees the identity even when
// a later step fails. The identity's names, the launcher's path and the icon go through
// escapedForLine, which keeps a line break in a name from starting a new line of output.
void printSummary(const PackPlan& plan, ToolReportPrinter& printer) {
  printer.note("identifier: " + escapedForLine(plan.identity.identifier));
  printer.note("name: " + escapedForLine(plan.identity.name));
  printer.note("executable: " + inBundle(kMacOS, escapedForLine(plan.identity.executable)) + " (launcher " +
               escapedForLine(plan.launcher) + ")");
  printer.note("launcher: " + plan.launcherFormat);
  if (plan.plistWasBinary) {
    printer.note("Info.plist: binary in the app, written as XML into the bundle for the launcher");
  }
  for (const std::string& line : plan.tree.notes) printer.note(line);
  printer.note(escapedForLine(plan.signature));
  if (plan.iconName) {
    // The part in brackets stands for an icon from the asset catalog. It dereferences
    // identity.iconName, so a plan with iconFromCatalog set must carry that name as well as
    // iconName.
    printer.note("icon: " + inBundle(kResources, escapedForLine(*plan.iconName)) +
                 (plan.iconFromCatalog ? " (the asset catalog, which holds CFBundleIconName " +
                                             escapedForLine(*plan.identity.iconName) + ")"
                                       : ""));
  }
}

// Returns an empty outcome on success. Once the working folder exists, failure and interruption do
// not return early but fall through to its removal, so a step added in between has to set outcome
// and must not return by itself.
ToolOutcome packBundle(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics,
                       ToolReportPrinter& printer) {
  std::optional<PackPlan> plan = planPack(allocator, options, diagnostics);
  // Warnings belong before the summary, not after "packed".
  printer.tellWarnings(diagnostics);
  if (!plan) return fatal(ErrorName::InvalidArgument, "nothing was written");

  printSummary(*plan, printer);
  const OutputPlace& place = plan->place;
  // Comes after the plan has succeeded, so a refused pack leaves old folders alone, and before
  // deferInterruptions, so a signal during a long removal is not held back.
  removeAbandoned(place, diagnostics, printer);
  // Deferred before the folder exists, so that no signal can end the tool
  // between its creation and the removal on the way out.
  deferInterruptions();
  // Made in the output's own parent, so that putting it in place is a rename within one folder.
  // The output's name is part of the folder's name, by which the next pack of the same output
  // finds what a killed one left.
  auto working = makeHiddenSibling(place.outputParent, lastComponent(place.output), "partial");
  if (!working) return failedWith(place.output + ": cannot make a working folder beside it", working.error());
  // Its lock, held until the tool ends, tells other packs' clean-ups that
  // this run is still at work in it.
  const std::string* folder = &working->path;
  ToolOutcome outcome = writeBundle(*plan, options, *folder, printer);
  // Signed before it is put in place: OUTPUT is signed whole or not written.
  if (outcome && options.signing && pendingInterruption() == 0)
    outcome = signWorkingCopy(*folder, place.output, *options.signing, diagnostics, printer);
  // Deferred signals have to be asked for: one that came during the writing leaves outcome a
  // success and is noticed here, before the output is touched. A signal after this reading does
  // not undo a placement that succeeds; the pack is then reported as done.
  bool interrupted = outcome && pendingInterruption() != 0;
  if (outcome && !interrupted) outcome = putInPlace(*folder, place, diagnostics);
  if (outcome && !interrupted) {
    printer.noteWorkDone("the bundle " + place.output + " was written, complete");
    printer.note("packed " + place.output);
    return {};
  }
  // Reached on failure and on interruption alike. The result is kept so that the interruption
  // message can say whether the folder is gone.
  bool removed = static_cast<bool>(removeTreeAt(*folder, removalTimeIsUp));
  // On an interruption outcome can still be a success, and returning it would report a pack that
  // placed nothing as done. That is why the signal is looked at before outcome is returned, and
  // why it replaces any failure too.
  if (int signal = pendingInterruption(); signal != 0) {
    // What failed on the way out was the interruption itself.
    return failedWith(
        interruptedMessage(kInterruptiblePack, signal, removed, place.output,
                           place.replacing ? "the existing bundle left as it was" : "nothing was written"),
        ErrorName::OperationAborted);
  }
  // With no signal pending this is a failure, since a success has returned above.
  return outcome;
}

// The range of --level given here repeats the one runPackVerb checks, 1 to 22, and so does the
// meaning of 0 for --threads. A change to either check needs the same change in this text.
constexpr std::string_view kPackHelp =
    "usage: harrowmint-pack pack SOURCE.app OUTPUT [--level N] [--threads N]\n"
    "                            [--no-long] [--launcher PATH] [--force] [--strict]\n"
    "                            [--anchor CERT.pem]... [--progress]\n"
    "                            [--sign FILE.p12 [signing options]] [-q]\n"
    "\n"
    "Walks SOURCE.app (symbolic links are stored, never followed) into one tar in\n"
    "the launcher's dialect, compresses it with Zstandard, and builds OUTPUT.app:\n"
    "  Contents/MacOS/<CFBundleExecutable>   the launcher\n"
    "  Contents/Info.plist                   SOURCE's (its XML form if binary)\n"
    "  Contents/Resources/<name>.tar.zst     the payload\n"
    "  Contents/Resources/<CFBundleIconFile> the icon, when SOURCE has one\n"
    "Folders come first, then the files grouped by extension (what is alike side\n"
    "by side compresses better), then the links, each in name order within its\n"
    "group; each entry has its modification time (which the launcher does\n"
    "not apply; extract does) and zero owners: the same SOURCE always gives the\n"
    "same payload, whatever --threads. With SOURCE_DATE_EPOCH set (whole seconds\n"
    "since 1970) a later time is stored as it, so that the same sources checked out\n"
    "afresh give the same payload too. Nothing is written when anything is refused.\n"
    "\n"
    "OUTPUT is always a bundle: OUTPUT itself when its name ends in .app, or, when\n"
    "it is an existing folder not named *.app (\"dist\", \".\"), the bundle under\n"
    "SOURCE's name in it, as cp does: dist/<SOURCE's name>. The bundle must not be\n"
    "the current folder, SOURCE, inside SOURCE or a folder that holds SOURCE. A\n"
    "bundle named other than SOURCE is packed with a warning: the app is installed\n"
    "under OUTPUT's name.\n"
    "It is built in a hidden folder beside it, .<OUTPUT>.partial-<pid>-<n>, and\n"
    "appears only once complete. SIGINT, SIGTERM or SIGHUP during a pack stops it at\n"
    "once: the folder is removed and the tool ends by the signal; a folder left by\n"
    "a pack that was killed outright (no run holds its lock) is removed by the next\n"
    "pack of the same OUTPUT.\n"
    "\n"
    "Prints the identity the launcher will read, the launcher's format (a Mach-O\n"
    "is named with its architectures, e.g. \"Mach-O universal (arm64, x86_64)\"),\n"
    "the payload's size and the result. The launcher ships cut to the app's\n"
    "architectures: of a universal one only the slices for the CPU types of the\n"
    "app's executable, byte for byte; one with none of them is refused.\n"
    "Warns when macOS cannot start the launcher\n"
    "(not Mach-O; a slice that is not a 64-bit macOS executable for arm64 or\n"
    "x86_64; an arm64 slice without a code signature): the bundle would not start\n"
    "on macOS. Warns too when a mode will not arrive as it is: setuid, setgid and\n"
    "sticky bits are dropped, the launcher makes every folder 0755 and every file\n"
    "with its bits, both under the user's umask. Warns for what the\n"
    "archive cannot carry: each group of hard links (each name becomes a copy),\n"
    "and extended attributes, one line per name with a count and the first paths\n"
    "(the system's own, such as com.apple.quarantine, passed over); a file in\n"
    "Contents/MacOS that is not Mach-O (a script) keeps its code signature in\n"
    "them on a Mac, so its signature will break. Warns when LSMinimumSystemVersion\n"
    "is below the launcher's minimum system. An icon only in the asset catalog\n"
    "(CFBundleIconName) ships as Assets.car. Refuses names in one folder that the\n"
    "default macOS volume takes for one (Unicode case folding and canonical\n"
    "decomposition: Read and read, café composed and decomposed), an app named\n"
    "backup.app in any case, an Info.plist that is not a regular file, a\n"
    "symbolic link as Contents, Contents/MacOS, Contents/Resources or\n"
    "Info.plist, an executable that is not a Mach-O program, a CFBundleIconFile\n"
    "ending in .zst (a second payload), and an identifier or name whose\n"
    "workspace paths the launcher could not make (a folder name over 255 bytes,\n"
    "a path over 1023 bytes under a home of /Users/ and 32 bytes; a warning when\n"
    "only a home under 128 bytes fits). Every file is read from SOURCE's own\n"
    "folder with no link followed; one that changed since the walk ends the pack.\n"
    "\n"
    "Last, it checks SOURCE's code signature as macOS will check the installed\n"
    "app: its seal (_CodeSignature/CodeResources: every file, none added), every\n"
    "page and special slot of every executable, nested code by its cdhash, every\n"
    "CMS signature (bound to the code directories, chained to Apple's roots at\n"
    "its secure timestamp's time), and who signed it, from the certificates, in\n"
    "one line (\"signature: Developer ID Application: Example Corp (ABCDE12345),\n"
    "timestamp 2023-03-13 01:26 UTC, chain to Apple Root CA, hardened runtime;\n"
    "seal: 37 files hold; ticket: none\"). Each path that does not hold is a\n"
    "warning naming why, and macOS would refuse the app; an unsigned or ad hoc\n"
    "app, one without a secure timestamp, the hardened runtime or a ticket gets\n"
    "a warning.\n"
    "\n"
    "options:\n"
    "  --level N        Zstandard level, 1 to 22 (default 20 for a tar of up\n"
    "                   to 64 MiB, 19 above)\n"
    "  --threads N      compression workers, 0 for one per processor this process\n"
    "                   may run on (the default); each adds to the peak memory;\n"
    "                   the payload's bytes do not depend on it: the same SOURCE,\n"
    "                   level, --no-long and libzstd version give the same bytes\n"
    "                   with any N\n"
    "  --no-long        no long-distance matching (by default matches are sought\n"
    "                   across a window of up to 2^27 bytes, which the launcher\n"
    "                   accepts: a smaller payload for a little more time)\n"
    "  --launcher PATH  the launcher to ship (default: the one beside this tool,\n"
    "                   else ../libexec/harrowmint/launcher from its folder)\n"
    "  -f, --force      replace an existing OUTPUT, which must be an app bundle (a\n"
    "                   folder with Contents/Info.plist; never a file, a link or\n"
    "                   another folder), in one atomic exchange where the file\n"
    "                   system offers it, so that OUTPUT is never missing\n"
    "  --strict         refuse symbolic links that point outside the bundle, a\n"
    "                   launcher macOS cannot start, a file in Contents/MacOS that\n"
    "                   is not Mach-O, extended attributes that change what the\n"
    "                   app is (a code signature kept in them),\n"
    "                   a minimum system below the launcher's, and a code\n"
    "                   signature or seal that does not hold (by default all are\n"
    "                   warnings)\n"
    "  --anchor CERT.pem  trust the certificates of CERT.pem as roots for the\n"
    "                   chains of SOURCE's signatures besides Apple's (only\n"
    "                   Apple's by default), for your own test certificates;\n"
    "                   repeatable\n"
    "  --progress       show the progress also when standard error is not a\n"
    "                   terminal, as a line every few seconds (on a terminal the\n"
    "                   bar is drawn anyway, unless -q); it counts the bytes\n"
    "                   compressed, so the time left follows the compression\n"
    "  --sign FILE.p12  sign OUTPUT with this Developer ID identity before it is\n"
    "                   put in place, as sign signs a bundle, with sign's options\n"
    "                   (--password-file, --timestamp-url, --no-timestamp,\n"
    "                   --entitlements, --no-runtime; --anchor serves both): an\n"
    "                   OUTPUT that exists is always fully signed; the app in the\n"
    "                   payload keeps its own signature byte for byte\n"
    "  -q, --quiet      no progress (unless --progress) and no informational\n"
    "                   lines; warnings and errors are still shown\n";
}  // namespace

// Goes over the options twice: first for what is pack's own, then for the signing options, which
// signingOptionsFrom reads by itself. The result is the exit status, from usageError for a wrong
// command line and from report for the rest.
int runPackVerb(const std::vector<std::string_view>& arguments, char* const* environment, ToolReportPrinter& printer) {
  // With --sign, the options of sign too.
  std::vector<std::string_view> withValue = {"--level", "--threads", "--launcher", "--sign"};
  // Adding sign's lists makes parse accept these options with or without --sign. Whether they may
  // stand alone is decided further down, since parse looks at one option at a time.
  withValue.insert(withValue.end(), kSigningOptionsWithValue.begin(), kSigningOptionsWithValue.end());
  std::vector<std::string_view> flags = {"--force", "-f", "--strict", "--no-long", "--progress", "-q", "--quiet"};
  flags.insert(flags.end(), kSigningFlags.begin(), kSigningFlags.end());
  const VerbSyntax syntax{"pack", kPackHelp, withValue, flags, 2, "pack takes SOURCE.app and OUTPUT.app"};
  // Has to come before the parsing, where an option such as --password would be refused as
  // unknown. Here the user is told instead how to give the password.
  if (auto message = passwordOnCommandLine(arguments)) return usageError(*message, "pack", printer);
  Parsed parsed;
  if (auto ended = parseVerbArguments(arguments, syntax, parsed, printer)) return *ended;
  PackOptions options;
  options.source = parsed.positional[0];
  options.output = parsed.positional[1];
  bool progress = false;
  bool strict = false;
  // Options are taken in the order given, so the last of a repeated one wins: "--level 3 --level
  // 19" packs at level 19. value may be dereferenced for the options in withValue because parse
  // takes those with a value or not at all. The signing options match no branch and wait for the
  // second pass.
  for (auto [name, value] : parsed.options) {
    if (name == "--level") {
      // 0, 23 and "+5" all give nullopt and end with the same message. Without --level the field
      // stays as PackOptions sets it.
      auto level = parseCount(*value, 1, 22);
      if (!level) return usageError("--level takes a number from 1 to 22", "pack", printer);
      options.level = *level;
    } else if (name == "--threads") {
      auto threads = parseCount(*value, 0, 256);
      if (!threads)
        return usageError("--threads takes a number from 0 (one per usable processor) to 256", "pack", printer);
      options.threads = *threads;
    } else if (name == "--launcher") {
      // "--launcher=" arrives as an empty value, not as a missing one, so parse lets it through
      // and it has to be caught here.
      if (value->empty()) return usageError("--launcher needs a path", "pack", printer);
      options.launcher = *value;
    } else if (name == "--force" || name == "-f") {
      options.force = true;
    } else if (name == "--strict") {
      strict = true;
    } else if (name == "--no-long") {
      options.longMatching = false;
    } else if (name == "--progress") {
      progress = true;
    }
  }
  // quiet silences the notes in any case, but progress depends on both switches. On a terminal
  // "-q" alone draws no bar and "-q --progress" draws it; elsewhere --progress gives lines, with
  // or without -q, and nothing is shown without it.
  bool quiet = wantsQuiet(parsed);
  printer.setQuiet(quiet);
  // As zstd has it: --progress wins over -q, and a log gets whole lines.
  if (isTerminal(2) && (progress || !quiet)) {
    options.progress = ProgressStyle::Redrawn;
  } else if (progress) {
    options.progress = ProgressStyle::Lines;
  }
  // Refuses links that leave the bundle and what breaks the app's signature.
  Diagnostics diagnostics(strict);
  // A build that cannot honour it must not pass for a reproducible one.
  auto newest = sourceDateEpoch(environment);
  // A value that cannot be read is an error and ends the pack. An unset variable is not one:
  // newest then holds an empty optional, which goes into newestTime as it is.
  if (!newest) {
    std::string value(environmentValue(environment, "SOURCE_DATE_EPOCH").value_or(""));
    diagnostics.refuse(withError("SOURCE_DATE_EPOCH \"" + escapedForLine(value) +
                                     "\" is not a time in whole seconds since 1970 (digits alone, at most " +
                                     std::to_string(kTarMaxTime) + ")",
                                 newest.error()));
    return report(fatal(ErrorName::InvalidArgument, "nothing was written"), diagnostics, printer);
  }
  options.newestTime = *newest;
  // An anchor that cannot be read ends the pack at once. Passed over, it would show up later as a
  // signature chain that does not hold, with nothing to point at the file.
  if (auto unread = readAnchorOptions(parsed, options.anchors)) {
    unread->what += "; nothing was written";
    return report(*unread, diagnostics, printer);
  }
  // Whether identity holds a value, not what the text is, turns signing on.
  std::optional<std::string> identity;
  bool signingOption = false;
  for (const auto& [name, value] : parsed.options) {
    if (name == "--sign") identity = std::string(*value);
    // Looks the name up in sign's own lists, so an option added there is covered here without a
    // further change.
    bool shared = std::find(kSigningOptionsWithValue.begin(), kSigningOptionsWithValue.end(), name) !=
                      kSigningOptionsWithValue.end() ||
                  std::find(kSigningFlags.begin(), kSigningFlags.end(), name) != kSigningFlags.end();
    // --anchor is left out because it also serves the check of SOURCE's own signature: "--anchor
    // CERT.pem" alone is accepted, while "--no-runtime" alone is refused below.
    signingOption = signingOption || (shared && name != "--anchor");
  }
  if (signingOption && !identity) return usageError("the signing options go with --sign FILE.p12", "pack", printer);
  if (identity) {
    // Reads the password and checks SOURCE_DATE_EPOCH before the planning, so a mistake there
    // costs no work. It also reads the anchors again, into the signing options, for the check of
    // the finished signature.
    auto signing = signingOptionsFrom(parsed, *identity, environment);
    if (auto* message = std::get_if<std::string>(&signing)) return usageError(*message, "pack", printer);
    options.signing = std::move(std::get<SigningOptions>(signing));
  }
  // Placed after the last usage error, so the returns above need no resumeInterruptions. From here
  // on every path has to reach it.
  catchInterruptionsFor(kInterruptiblePack, diagnostics);
  Allocator allocator;
  ToolOutcome outcome = packBundle(allocator, options, diagnostics, printer);
  // A signal held back during the pack takes effect in resumeInterruptions and ends the tool
  // there, so the messages have to be printed first.
  int status = report(outcome, diagnostics, printer);
  resumeInterruptions();
  return status;
}

}  // namespace harrowmint::pack
