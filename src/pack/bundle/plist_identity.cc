/*
 * Checks, before a bundle ships, that the launcher's own text lookup finds usable identity values
 * in an Info.plist. Three mandatory values pass through one lookup helper, then through rules that
 * refuse what cannot serve as an executable's file name or as a workspace folder name. A refused
 * value is reported to the diagnostics and its optional is emptied, so the single test before the
 * result is filled sees every refusal. Optional values are read last and reported nowhere when
 * absent. The result holds views, so the plist text must outlive it.
 */
#include "pack/bundle/plist_identity.h"

#include <string>

#include "launcher/base/path_rules.h"
#include "launcher/plist_lookup.h"
#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The lookup is a plain text search; this tells whether its first hit is the
// well-formed "<key>K</key> <string>" that a reader of the plist would see.
bool lookupIsUnambiguous(std::string_view text, std::string_view key) {
  // For "<key>CFBundleName</key> <string>" the hit is at 5, right after the opening tag. A first
  // mention in an XML comment, or as the start of a longer key, fails one of the tag tests below.
  size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  // The test for at < 5 must come first: at - 5 would wrap around for an earlier hit, and substr
  // throws when its start lies past the end.
  if (at < 5 || text.substr(at - 5, 5) != "<key>") return false;
  size_t after = at + key.size();
  if (text.substr(after, 6) != "</key>") return false;
  after += 6;
  while (after < text.size() && isBlank(text[after])) ++after;
  // When only blanks follow the key, after equals the text's size; substr then gives an empty view
  // and the answer is false.
  return text.substr(after, 8) == "<string>";
}

// Gives the launcher's value for key, or refuses and gives nullopt. purpose only completes the
// message.
std::optional<std::string_view> required(std::string_view text, std::string_view key, std::string_view plistPath,
                                         std::string_view purpose, Diagnostics& diagnostics) {
  auto value = getPlistStringValue(text, key);
  if (!value) {
    diagnostics.refuse(std::string(plistPath) + ": the launcher finds no value for " + std::string(key) + " (" +
                       std::string(purpose) + "); add <key>" + std::string(key) + "</key> followed by <string>" +
                       "...</string> to the XML plist");
    return std::nullopt;
  }
  // An ambiguous hit is only a warning and the value is still returned, because it is the one the
  // launcher will use.
  if (!lookupIsUnambiguous(text, key)) {
    diagnostics.warn(std::string(plistPath) + ": the launcher reads " + std::string(key) + " as \"" +
                     escapedForLine(*value) + "\", from the first <string> after the first mention of " +
                     std::string(key) +
                     ", which is not that key's own <string> element; check that this is the value you mean");
  }
  return value;
}
}  // namespace

Result<PlistIdentity> checkPlistIdentity(std::string_view text, std::string_view plistPath, Diagnostics& diagnostics) {
  // Six bytes are compared, so a binary plist of any version number is refused here, before a text
  // search runs over it.
  if (text.starts_with("bplist")) {
    diagnostics.refuse(std::string(plistPath) +
                       " is a binary plist; the launcher reads Info.plist as text and would stop with "
                       "UnexpectedNull. harrowmint-pack writes the XML form of an app's binary Info.plist into the "
                       "bundle it makes: pack the app again");
    return Failure{ErrorName::UnexpectedNull};
  }
  PlistIdentity identity;
  // All three lookups run before any failure is returned, so one run reports every missing key.
  auto identifier = required(text, "CFBundleIdentifier", plistPath, "the first folder of its workspace", diagnostics);
  auto name = required(text, "CFBundleName", plistPath, "the second folder of its workspace", diagnostics);
  auto executable =
      required(text, "CFBundleExecutable", plistPath, "the file in Contents/MacOS that macOS starts", diagnostics);
  if (executable && (executable->empty() || *executable == "." || *executable == ".." ||
                     executable->find('/') != std::string_view::npos)) {
    diagnostics.refuse(std::string(plistPath) + ": CFBundleExecutable \"" + escapedForLine(*executable) +
                       "\" is not a file name for Contents/MacOS");
    // Emptying the value marks it as refused for the final test, while the checks of the other two
    // still run.
    executable.reset();
  }
  // The launcher refuses these before it makes anything ("BadPathName"): the
  // two values name folders below Application Support.
  auto refuseUnsafeFolderName = [&](std::string_view key, std::optional<std::string_view>& value) {
    // A missing value was already reported by the lookup, so it gets no second message.
    if (!value) return;
    bool climbs = hasParentComponent(*value);
    if (!climbs && value->find('\0') == std::string_view::npos) return;
    diagnostics.refuse(std::string(plistPath) + ": " + std::string(key) + " \"" + escapedForLine(*value) + "\" holds " +
                       (climbs ? "a \"..\" component" : "a NUL byte") +
                       "; the launcher refuses it with BadPathName, since it names its workspace folders");
    value.reset();
  };
  refuseUnsafeFolderName("CFBundleIdentifier", identifier);
  refuseUnsafeFolderName("CFBundleName", name);
  // Each names one folder of the workspace: an empty one leaves a level out,
  // so that apps share a workspace; a name with "/" makes two levels.
  for (auto [key, value] : {std::pair{"CFBundleIdentifier", &identifier}, std::pair{"CFBundleName", &name}}) {
    // A value emptied by the ".." or NUL check is skipped here, so that each value is refused at
    // most once.
    if (!*value) continue;
    if ((*value)->empty()) {
      diagnostics.refuse(std::string(plistPath) + ": " + key +
                         " is empty, as good as missing: the workspace folder it names would be left out, and "
                         "apps would share the one above it; give it a value");
      value->reset();
    } else if (std::string_view(key) == "CFBundleName" && (*value)->find('/') != std::string_view::npos) {
      diagnostics.refuse(std::string(plistPath) + ": CFBundleName \"" + escapedForLine(**value) +
                         "\" holds a \"/\", so it would name two workspace folders instead of one; give the name "
                         "without \"/\"");
      value->reset();
    }
  }
  // Each of the three is empty only after a refusal was recorded, so this failure always comes
  // with a message.
  if (!identifier || !name || !executable) return Failure{ErrorName::UnexpectedNull};
  identity.identifier = *identifier;
  identity.name = *name;
  identity.executable = *executable;
  // Read only where named at all: the lookup takes the first <string> after
  // a key, wherever it stands.
  auto optional = [text](std::string_view key) -> std::optional<std::string_view> {
    if (text.find(key) == std::string_view::npos) return std::nullopt;
    return getPlistStringValue(text, key);
  };
  identity.iconFile = optional("CFBundleIconFile");
  identity.iconName = optional("CFBundleIconName");
  identity.minimumSystemVersion = optional("LSMinimumSystemVersion");
  return identity;
}

}  // namespace harrowmint::pack
