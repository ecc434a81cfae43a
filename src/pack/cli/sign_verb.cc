/*
 * Signs an app bundle or a single Mach-O file in a copy beside it, and puts the copy in its place
 * once its signature has been checked. The option lists, passwordOnCommandLine, signingOptionsFrom
 * and signWorkingCopy also serve pack --sign, so a change in them changes both verbs. In
 * runSignVerb one ToolOutcome carries the state: the signing steps run while it is a success, and
 * a failure passes on to the removal of the copy, the JSON object and the report.
 */
#include "pack/cli/sign_verb.h"

#include <filesystem>
#include <system_error>

#include "launcher/base/environment.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/remove_tree.h"
#include "pack/cli/anchor_option.h"
#include "pack/cli/verb.h"
#include "pack/packing/output_placement.h"
#include "pack/report/json_writer.h"
#include "pack/report/name_encoding.h"
#include "pack/seal/seal_files.h"
#include "pack/seal/signature_verdict.h"
#include "pack/signing/signature_check.h"
#include "pack/signing/timestamp_client.h"
#include "pack/source/source_date_epoch.h"
#include "pack/system/file_operations.h"
#include "pack/system/hidden_sibling.h"
#include "pack/system/interruption.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

// runPackVerb appends both lists to its own tables and refuses these options, --anchor apart, when
// --sign is missing. An option added here therefore becomes one of pack too.
const std::vector<std::string_view> kSigningOptionsWithValue = {"--password-file", "--timestamp-url", "--entitlements",
                                                                "--anchor"};
const std::vector<std::string_view> kSigningFlags = {"--no-timestamp", "--no-runtime"};

namespace {
constexpr InterruptibleVerb kInterruptibleSign{"sign", "working folder", "sign"};
// The help text and the message of passwordOnCommandLine spell this name out, so the three have to
// change together.
constexpr std::string_view kPasswordVariable = "HARROWMINT_IDENTITY_PASSWORD";

constexpr std::string_view kSignHelp =
    "usage: harrowmint-pack sign BUNDLE --identity FILE.p12 [--password-file FILE]\n"
    "                            [--timestamp-url URL | --no-timestamp]\n"
    "                            [--entitlements FILE.plist] [--no-runtime]\n"
    "                            [--anchor CERT.pem] [-q] [--json]\n"
    "\n"
    "Signs BUNDLE (an app, or a single Mach-O file: a dylib, a framework's binary,\n"
    "a plain executable) with a Developer ID Application identity, as codesign\n"
    "signs it: the seal Contents/_CodeSignature/CodeResources over every file\n"
    "(codesign's default rules for a macOS app; nested code by its code directory\n"
    "hash and designated requirement, and refused by name when it is unsigned,\n"
    "signed ad hoc or its signature does not hold), then each slice of the main\n"
    "executable: a code directory (SHA-256, 4 KiB pages, the hardened runtime),\n"
    "the designated requirement codesign makes for Developer ID, the entitlements\n"
    "in both forms, and a CMS signature with the identity's chain and a secure\n"
    "timestamp. The linker's ad hoc signature is replaced. Nested code must be\n"
    "signed first: sign an app from the inside out.\n"
    "\n"
    "BUNDLE is signed in a copy beside it (.<BUNDLE>.signing-<pid>-<n>), checked\n"
    "as verify checks a signature (every page and slot, the seal, the CMS over\n"
    "each code directory and its chain to Apple's root or to --anchor), and only\n"
    "then put in BUNDLE's place in one rename: BUNDLE is signed whole or left as it\n"
    "was. SIGINT, SIGTERM or SIGHUP stop it, the copy removed; a copy left by a\n"
    "sign that was killed outright (no run holds its lock) is removed by the next\n"
    "sign of the same BUNDLE.\n"
    "\n"
    "The identity is a PKCS#12 file. Its password is read from --password-file\n"
    "(the file's first line) or from the environment variable\n"
    "HARROWMINT_IDENTITY_PASSWORD, never from the command line; it is never\n"
    "printed or written. With --no-timestamp and SOURCE_DATE_EPOCH (the signing\n"
    "time) the same input and identity give the same bytes.\n"
    "\n"
    "options:\n"
    "  --identity FILE.p12      the Developer ID Application identity (required)\n"
    "  --password-file FILE     the identity's password, on the file's first line\n"
    "  --timestamp-url URL      the RFC 3161 timestamp server (default:\n"
    "                           http://timestamp.apple.com/ts01, as codesign)\n"
    "  --no-timestamp           sign without a secure timestamp (with a warning:\n"
    "                           notarization refuses such a signature)\n"
    "  --entitlements FILE      the entitlements, a property list\n"
    "  --no-runtime             without the hardened runtime (notarization needs it)\n"
    "  --anchor CERT.pem        trust a further root for the check (repeatable): for\n"
    "                           test identities\n"
    "  --json                   the result as one JSON object on standard output\n"
    "  -q, --quiet              print only warnings and errors\n";

// The last of a repeated option wins. "--entitlements=" gives an empty string, not nullopt, so a
// caller can tell an empty value from an option that was not given.
std::optional<std::string> valueOf(const Parsed& parsed, std::string_view option) {
  std::optional<std::string> found;
  for (const auto& [name, value] : parsed.options) {
    if (name == option && value) found = std::string(*value);
  }
  return found;
}

// Compares the exact spelling, so it does not join a short and a long form; for -q and --quiet the
// callers use wantsQuiet.
bool hasFlag(const Parsed& parsed, std::string_view flag) {
  for (const auto& option : parsed.options) {
    if (option.first == flag) return true;
  }
  return false;
}

// "dist/App.app//" becomes "dist/App.app", while "/" stays as it is. Without this parentOf would
// take "dist/App.app" for the parent of "dist/App.app/", and the copy would be made inside the
// bundle.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The working folders that signs killed outright left beside bundle (no run
// holds their lock), removed under the lock this run takes on each.
void removeAbandonedCopies(const std::string& bundle, const std::string& parent, Diagnostics& diagnostics,
                           ToolReportPrinter& printer) {
  auto names = abandonedSiblings(parent, lastComponent(bundle), "signing");
  if (!names) {
    // Failing to look, or to remove a folder below, is a warning: leftovers of earlier runs do not
    // keep this one from signing.
    diagnostics.warn(withError("cannot look for working folders of earlier signs beside " + bundle, names.error()));
    return;
  }
  for (const AbandonedSibling& abandoned : *names) {
    std::string path = parent + "/" + abandoned.name;
    if (Status removed = removeTreeAt(path); removed) {
      printer.note("removed " + escapedForLine(path) + ", left by a sign that did not finish");
    } else {
      diagnostics.warn(withError(path + ", left by a sign that did not finish, cannot be removed", removed.error()));
    }
  }
}

// Expects a path without trailing slashes. "App.app" gives ".", "/App.app" gives "/" and
// "a/b/App.app" gives "a/b".
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

// Returns the refusal when an argument looks like a password option, and nullopt otherwise. It
// does not know which arguments are values of other options, so it looks at those as well.
std::optional<std::string> passwordOnCommandLine(const std::vector<std::string_view>& arguments) {
  for (std::string_view argument : arguments) {
    // What follows "--" is an operand, so a file may bear such a name there.
    if (argument == "--") break;
    // Cuts at "=" so that both spellings are seen: "--password=x" gives "--password" and is
    // refused, "--password-file=p" gives the one name let through. Without "=" the whole argument
    // is the name.
    std::string_view name = argument.substr(0, argument.find('='));
    if (name.starts_with("--pass") && name != "--password-file")
      return std::string(
          "the identity's password is never taken on the command line: give --password-file FILE "
          "or set HARROWMINT_IDENTITY_PASSWORD");
  }
  return std::nullopt;
}

// Gives the options, or a message for the user in the string alternative, which both callers pass
// to usageError. It reads files and the environment but changes nothing, so it can run before any
// signal handling is set up.
std::variant<SigningOptions, std::string> signingOptionsFrom(const Parsed& parsed, std::string identity,
                                                             char* const* environment) {
  SigningOptions options;
  options.identity = std::move(identity);
  // The file comes before the environment variable, which is not looked at when the option is
  // given. A file that cannot be read is therefore an error and not a reason to fall back.
  if (auto file = valueOf(parsed, "--password-file")) {
    auto bytes = readRegularFileBytes(*file);
    if (!bytes) return withError(*file + ": the password file cannot be read", bytes.error());
    std::string password = *bytes;
    // Keeps the first line, or the whole file when it has no line break. "abc\r\nxyz" becomes
    // "abc\r" here and "abc" in the next step, so a file with Windows line ends works too.
    password = password.substr(0, password.find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    options.password = std::move(password);
  } else if (auto value = environmentValue(environment, kPasswordVariable)) {
    options.password = std::string(*value);
  }
  bool noTimestamp = hasFlag(parsed, "--no-timestamp");
  auto url = valueOf(parsed, "--timestamp-url");
  if (noTimestamp && url) return std::string("--timestamp-url and --no-timestamp do not go together");
  // An empty timestampUrl is how --no-timestamp travels on: signWorkingCopy reads it for its
  // warning and for the text of the result.
  if (!noTimestamp) options.timestampUrl = url ? *url : std::string(kAppleTimestampUrl);
  options.entitlements = valueOf(parsed, "--entitlements");
  options.hardenedRuntime = !hasFlag(parsed, "--no-runtime");
  if (auto unread = readAnchorOptions(parsed, options.anchors)) return unread->message();
  auto epoch = sourceDateEpoch(environment);
  if (!epoch) return std::string("SOURCE_DATE_EPOCH is not whole seconds since 1970");
  // The outer value tells that the variable could be read, the inner one that it was set. When it
  // is not set, signingTime keeps its default.
  if (*epoch) options.signingTime = static_cast<time_t>(**epoch);
  return options;
}

// path is the copy that is changed, shown the name the user knows it by, which is why messages
// carry shown. The caller puts the copy in place only after a success, so a failure here leaves
// the user's bundle as it was.
ToolOutcome signWorkingCopy(const std::string& path, const std::string& shown, const SigningOptions& options,
                            Diagnostics& diagnostics, ToolReportPrinter& printer) {
  if (!options.timestampUrl)
    diagnostics.warn(shown + ": signed without a secure timestamp (--no-timestamp): notarization refuses it");
  SigningDone done;
  if (ToolOutcome signedIt = signInPlace(path, shown, options, diagnostics, done); !signedIt) {
    // A failure without a message is passed on as it is, since wrapping it would end in "not
    // signed: " with no reason after it.
    if (signedIt.failure().message().empty()) return signedIt;
    return fatal(ErrorName::InvalidArgument, shown + ": not signed: " + signedIt.failure().message());
  }
  // Checks the signed copy at path afresh instead of relying on what signInPlace reported. The
  // failures found are recorded one by one as refusals before a single error ends the signing.
  SignedCodeCheck check = checkSignedCode(path, shown, options.anchors);
  for (const std::string& failure : check.failures) diagnostics.refuse(failure);
  if (!check.failures.empty())
    return fatal(ErrorName::InvalidArgument, shown + ": not signed: the signature made does not hold");
  std::string line = signatureLine(check.signature);
  constexpr std::string_view kPrefix = "signature: ";
  // The fact below already has the key "signature", so the same word is cut from the start of the
  // text and does not stand there twice.
  if (line.starts_with(kPrefix)) line.erase(0, kPrefix.size());
  std::string timestamp = options.timestampUrl ? "timestamp from " + *options.timestampUrl : "no timestamp";
  printer.fact(
      {"signed", escapedForLine(shown + ": " + done.identifier + " by " + done.commonName + ", " + timestamp)});
  printer.fact({"signature", line});
  printer.fact({"identifier", escapedForLine(done.identifier)});
  printer.fact({"team", escapedForLine(done.team)});
  return {};
}

// Works in the order parse, copy, sign, place, clean up, report. The returns before
// catchInterruptionsFor are for wrong arguments; after it no step returns early, so the removal
// and resumeInterruptions are reached.
int runSignVerb(const std::vector<std::string_view>& arguments, char* const* environment, ToolReportPrinter& printer) {
  std::vector<std::string_view> withValue = kSigningOptionsWithValue;
  withValue.push_back("--identity");
  std::vector<std::string_view> flags = kSigningFlags;
  for (std::string_view flag : {"--json", "-q", "--quiet"}) flags.push_back(flag);
  const VerbSyntax syntax{"sign", kSignHelp, withValue, flags, 1, "sign takes one BUNDLE"};
  if (auto message = passwordOnCommandLine(arguments)) return usageError(*message, "sign", printer);
  Parsed parsed;
  if (auto ended = parseVerbArguments(arguments, syntax, parsed, printer)) return *ended;
  printer.setQuiet(wantsQuiet(parsed));
  bool json = hasFlag(parsed, "--json");
  // Has to come before the signing, which hands its results to the printer as facts; the JSON
  // object at the end is made from those gathered.
  printer.gatherFacts(json);
  auto identity = valueOf(parsed, "--identity");
  if (!identity) return usageError("sign needs --identity FILE.p12", "sign", printer);
  auto options = signingOptionsFrom(parsed, *identity, environment);
  if (auto* message = std::get_if<std::string>(&options)) return usageError(*message, "sign", printer);
  const SigningOptions& signing = std::get<SigningOptions>(options);

  std::string bundle = withoutTrailingSlashes(std::string(parsed.positional[0]));
  std::string parent = parentOf(bundle);
  Diagnostics diagnostics;
  catchInterruptionsFor(kInterruptibleSign, diagnostics);
  // Starts as a success, and the steps below ask for it before they run. A bundle that is not
  // found thus skips straight to the report.
  ToolOutcome outcome;
  bool folder = isFolder(bundle);
  if (!pathExists(bundle)) outcome = fatal(ErrorName::FileNotFound, bundle + ": not found");
  // Declared outside the block that fills it, so that the folder's path is still at hand for the
  // removal and its holder lives to the end of the function.
  std::optional<HiddenSibling> working;
  if (outcome) {
    removeAbandonedCopies(bundle, parent, diagnostics, printer);
    // Set before the folder is made, so that no signal can end the tool between its creation and
    // its removal.
    deferInterruptions();
    auto made = makeHiddenSibling(parent, lastComponent(bundle), "signing");
    if (!made) {
      outcome = failedWith(bundle + ": cannot make a working folder beside it", made.error());
    } else {
      working = std::move(*made);
    }
  }
  std::string copy;
  if (outcome) {
    // The copy keeps links as links and every file's mode.
    std::error_code error;
    // An app's contents go straight into the working folder, which then takes the app's place as a
    // whole. A single file goes into it under its own name: "lib/a.dylib" is signed as "a.dylib"
    // inside the hidden folder in lib.
    copy = folder ? working->path : working->path + "/" + std::string(lastComponent(bundle));
    std::filesystem::copy(bundle, copy,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks |
                              std::filesystem::copy_options::overwrite_existing,
                          error);
    if (error)
      outcome = fatal(ErrorName::InvalidArgument, bundle + ": cannot be copied to sign (" + error.message() + ")");
  }
  if (outcome) outcome = signWorkingCopy(copy, bundle, signing, diagnostics, printer);
  // Read once after the signing, while the bundle is still untouched. A signal up to here keeps
  // the signed copy from being placed.
  bool interrupted = pendingInterruption() != 0;
  bool placed = false;
  if (outcome && !interrupted) {
    // The third member of OutputPlace says that an existing bundle is replaced. A single file
    // needs no such exchange, since a rename replaces the old file in one step.
    if (folder) {
      OutputPlace place{bundle, parent, true};
      outcome = putInPlace(copy, place, diagnostics);
    } else if (auto renamed = renamePath(copy, bundle); !renamed) {
      outcome = failedWith(bundle + ": the signed file cannot be put in its place", renamed.error());
    }
    placed = static_cast<bool>(outcome);
  }
  if (working) {
    // The folder may be gone already when it was itself moved into the bundle's place, and that
    // counts as removed. For a single file it is still there after the rename and has to go.
    bool removed = !pathExists(working->path) || static_cast<bool>(removeTreeAt(working->path, removalTimeIsUp));
    // A signal after the signed bundle took its place ends the tool by the
    // signal all the same (resumeInterruptions), its work done.
    if (int signal = pendingInterruption(); signal != 0 && !placed) {
      outcome = failedWith(interruptedMessage(kInterruptibleSign, signal, removed, bundle, "the bundle left as it was"),
                           ErrorName::OperationAborted);
    }
  }
  if (outcome) printer.noteWorkDone(bundle + " was signed");
  // Printed for a failed signing as well, unlike in extract: when nothing was gathered, the object
  // holds "path" and "succeeded": false. Wrong arguments have returned before this and give no
  // object.
  if (json) {
    JsonValue object = JsonValue::object();
    object.add("path", JsonValue::of(bundle));
    for (const Fact& fact : printer.gatheredFacts())
      object.add(fact.key, fact.json ? *fact.json : JsonValue::of(fact.text));
    object.add("succeeded", JsonValue::of(outcome.ok()));
    (void)printer.output(jsonDocument(object));
  }
  // Comes before resumeInterruptions, which can end the tool by the signal held back, so that the
  // outcome has been told by then.
  int status = report(outcome, diagnostics, printer);
  resumeInterruptions();
  return status;
}

}  // namespace harrowmint::pack
