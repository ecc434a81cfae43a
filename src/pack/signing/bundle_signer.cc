/*
 * Signs in a fixed order: the identity and options are read into one MachOSigning, then a lone
 * file is signed directly, while a bundle first gets its seal on disk and then has its main
 * executable signed over the seal's bytes. Both paths end in signFile, which signs the Mach-O in
 * memory and writes it back. SigningDone is filled in along the way, so after a failure it can
 * hold part of the results.
 */
#include "pack/signing/bundle_signer.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "pack/bundle/property_list.h"
#include "pack/macho/code_signature.h"
#include "pack/seal/seal_files.h"
#include "pack/seal/seal_root.h"
#include "pack/signing/identity.h"
#include "pack/signing/macho_signer.h"
#include "pack/signing/seal_writer.h"
#include "pack/signing/timestamp_client.h"
#include "pack/system/file_operations.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

namespace {
std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A plain file's identifier, as codesign derives one: its name without its
// extension.
std::string fileIdentifier(const std::string& path) {
  std::string name = baseName(path);
  // The cut is at the first dot, not the last: libfoo.1.dylib gives libfoo. A name that starts
  // with a dot, such as .tool, is kept whole.
  size_t dot = name.find('.');
  return dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
}

ToolOutcome signFile(const std::string& path, const std::string& shown, MachOSigning signing, SigningDone& done) {
  auto bytes = readRegularFileBytes(path);
  if (!bytes) return failedWith(shown + ": cannot be read", bytes.error());
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return failedWith(shown + ": cannot be examined", ErrorName::Unexpected);
  // The wrapper keeps its own copy of the function whose place it takes; reading
  // signing.timestamper at call time would make it call itself. The count goes up before the
  // request, so a request that fails is counted too.
  Timestamper asked = signing.timestamper;
  if (asked) {
    signing.timestamper = [&done, asked](std::string_view value) {
      ++done.timestampsAsked;
      return asked(value);
    };
  }
  auto made = signMachO(*bytes, signing);
  if (auto* why = std::get_if<std::string>(&made))
    return fatal(ErrorName::InvalidArgument, shown + ": cannot be signed: " + *why);
  // The mask drops the file type from st_mode and keeps the permission bits, so an executable
  // stays executable after the rewrite.
  if (auto written = writeWholeFile(path, std::get<SignedMachO>(made).bytes, status.st_mode & 07777); !written)
    return failedWith(shown + ": cannot be written", written.error());
  return {};
}
}  // namespace

ToolOutcome signInPlace(const std::string& path, const std::string& shown, const SigningOptions& options,
                        Diagnostics& diagnostics, SigningDone& done) {
  auto p12 = readRegularFileBytes(options.identity);
  if (!p12) return failedWith(options.identity + ": the identity cannot be read", p12.error());
  auto opened = readSigningIdentity(*p12, options.password, time(nullptr));
  if (auto* why = std::get_if<std::string>(&opened))
    return fatal(ErrorName::InvalidArgument, options.identity + ": the identity cannot be used: " + *why);
  // identity refers into opened, and signing holds a pointer to it, so opened must outlive the
  // calls to signFile.
  const SigningIdentity& identity = std::get<SigningIdentity>(opened);
  done.team = identity.team;
  done.commonName = identity.commonName;

  MachOSigning signing;
  signing.identity = &identity;
  signing.flags = options.hardenedRuntime ? kHardenedRuntimeFlag : 0;
  signing.signingTime = options.signingTime;
  if (options.timestampUrl) {
    std::string url = *options.timestampUrl;
    signing.timestamper = [url](std::string_view value) { return requestTimestamp(url, value); };
  }
  // Entitlements are encoded before the seal is made or the code is touched, so a bad entitlements
  // file ends the run early.
  if (options.entitlements) {
    auto bytes = readRegularFileBytes(*options.entitlements);
    if (!bytes) return failedWith(*options.entitlements + ": the entitlements cannot be read", bytes.error());
    auto encoded = encodeEntitlements(*bytes);
    if (auto* why = std::get_if<std::string>(&encoded))
      return fatal(ErrorName::InvalidArgument, *options.entitlements + ": the entitlements cannot be used: " + *why);
    signing.entitlements = std::get<EncodedEntitlements>(encoded);
  }

  if (!isFolder(path)) {
    signing.identifier = fileIdentifier(path);
    done.identifier = signing.identifier;
    return signFile(path, path, signing, done);
  }

  SealRoot root = sealRootOf(path, "");
  std::string infoPath = pathBelow(root.root, root.infoPlist);
  auto info = plainFileBytes(infoPath);
  if (!info) return fatal(ErrorName::FileNotFound, pathBelow(root.rootShown, root.infoPlist) + ": cannot be read");
  auto plist = readPropertyList(*info);
  std::string identifier;
  std::string executable;
  // A list that cannot be parsed leaves both strings empty and fails the test below, just as
  // missing keys do.
  if (plist) {
    if (auto text = plist->stringAt("CFBundleIdentifier")) identifier = *text;
    if (auto text = plist->stringAt("CFBundleExecutable")) executable = *text;
  }
  // The executable's name is joined to a folder further on, so a slash is refused: ../tool would
  // lead out of that folder.
  if (identifier.empty() || executable.empty() || executable.find('/') != std::string::npos)
    return fatal(ErrorName::InvalidArgument, pathBelow(root.rootShown, root.infoPlist) +
                                                 ": names no CFBundleIdentifier and plain CFBundleExecutable");
  signing.identifier = identifier;
  done.identifier = signing.identifier;
  std::string mainExecutable = root.executableFolder + executable;

  WrittenSeal seal = writeSeal(path, mainExecutable, options.anchors);
  // Each refusal is reported before the run gives up, not just the first. The failure's own text
  // is empty because the diagnostics already carry the reasons.
  for (const SealProblem& problem : seal.refused)
    diagnostics.refuse(pathBelow(shown, problem.path) + ": " + problem.why);
  if (!seal.refused.empty()) return fatal(ErrorName::InvalidArgument, "");
  done.sealedFiles = seal.files;
  std::string signatureFolder = pathBelow(root.root, "_CodeSignature");
  // A _CodeSignature folder that is already there is kept and its CodeResources overwritten, so a
  // signed bundle can be signed again.
  if (!isFolder(signatureFolder) && mkdir(signatureFolder.c_str(), 0755) != 0)
    return failedWith(pathBelow(root.rootShown, "_CodeSignature") + ": cannot be created", ErrorName::Unexpected);
  if (auto written = writeWholeFile(pathBelow(signatureFolder, "CodeResources"), seal.codeResources, 0644); !written)
    return failedWith(pathBelow(root.rootShown, "_CodeSignature/CodeResources") + ": cannot be written",
                      written.error());
  // The bytes already in memory are handed on instead of being read again, so the signature is
  // made over the same seal that was just written. This is why the executable comes last.
  signing.infoPlist = *info;
  signing.seal = seal.codeResources;
  return signFile(pathBelow(root.root, mainExecutable), pathBelow(root.rootShown, mainExecutable), signing, done);
}

}  // namespace harrowmint::pack
