#include "pack/signing/signature_check.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

#include "pack/bundle/property_list.h"
#include "pack/macho/code_signature.h"
#include "pack/macho/macho_slices.h"
#include "pack/seal/seal_files.h"
#include "pack/seal/seal_root.h"
#include "pack/seal/signed_code.h"
#include "pack/signing/macho_signature_space.h"

namespace harrowmint::pack {

namespace {
constexpr std::string_view kAppleCodeSigningArc = "1.2.840.113635.100.6.";

// Apple's critical code-signing extensions are known here; any other
// unhandled critical extension still fails.
int acceptAppleMarks(int ok, X509_STORE_CTX* context) {
  if (ok != 0 || X509_STORE_CTX_get_error(context) != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION) return ok;
  X509* certificate = X509_STORE_CTX_get_current_cert(context);
  for (int index = 0; index < X509_get_ext_count(certificate); ++index) {
    X509_EXTENSION* extension = X509_get_ext(certificate, index);
    if (X509_EXTENSION_get_critical(extension) == 0 || X509_supported_extension(extension) != 0) continue;
    char oid[80];
    OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(extension), 1);
    if (std::string_view(oid).substr(0, kAppleCodeSigningArc.size()) != kAppleCodeSigningArc) return 0;
  }
  X509_STORE_CTX_set_error(context, X509_V_OK);
  return 1;
}

std::string fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int index = 0; index < length; ++index) hex += std::string{kHex[digest[index] >> 4], kHex[digest[index] & 15]};
  return hex;
}

std::string commonNameOf(X509* certificate) {
  char name[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
  return name;
}

struct Anchors {
  std::vector<std::unique_ptr<X509, decltype(&X509_free)>> given;
  std::vector<std::string> unreadable;
};

Anchors readAnchors(const std::vector<std::string>& paths) {
  Anchors anchors;
  for (const std::string& path : paths) {
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), BIO_free);
    X509* certificate = file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr;
    ERR_clear_error();
    if (certificate == nullptr) {
      anchors.unreadable.push_back(path + ": no PEM certificate can be read");
      continue;
    }
    anchors.given.emplace_back(certificate, X509_free);
  }
  return anchors;
}

// The CMS of one slice verified over its primary code directory; the root
// it chains to (named into chain) or why it does not hold.
std::optional<std::string> cmsProblem(const SignatureBlobs& blobs, const Anchors& anchors, std::string& chain) {
  if (!blobs.cms || blobs.cms->empty()) return std::string("it has no CMS signature");
  const auto* bytes = reinterpret_cast<const unsigned char*>(blobs.cms->data());
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(blobs.cms->size())), CMS_ContentInfo_free);
  if (!cms) return std::string("its CMS signature does not read");
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  X509_STORE_set_verify_cb(store.get(), acceptAppleMarks);
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  std::string anchoredName;
  bool anchored = false;
  for (const auto& anchor : anchors.given) X509_STORE_add_cert(store.get(), anchor.get());
  // Apple's root is trusted only as its pinned fingerprint.
  STACK_OF(X509)* carried = CMS_get1_certs(cms.get());
  for (int index = 0; index < sk_X509_num(carried); ++index) {
    X509* certificate = sk_X509_value(carried, index);
    if (fingerprint(certificate) == kAppleRootCaSha256) X509_STORE_add_cert(store.get(), certificate);
  }
  sk_X509_pop_free(carried, X509_free);
  std::string_view directory = blobs.directories.front().blob;
  std::unique_ptr<BIO, decltype(&BIO_free)> content(
      BIO_new_mem_buf(directory.data(), static_cast<int>(directory.size())), BIO_free);
  bool holds = CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) == 1;
  unsigned long error = ERR_peek_last_error();
  ERR_clear_error();
  if (!holds) {
    char text[256] = "";
    ERR_error_string_n(error, text, sizeof text);
    return "its CMS signature does not hold over its code directory (" + std::string(text) + ")";
  }
  // Name the root the chain ended at: an anchor, else Apple's.
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  X509* leaf = signers != nullptr && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  for (const auto& anchor : anchors.given) {
    if (leaf == nullptr) break;
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    STACK_OF(X509)* all = CMS_get1_certs(cms.get());
    X509_STORE_CTX_init(context.get(), store.get(), leaf, all);
    if (X509_verify_cert(context.get()) == 1) {
      STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
      X509* root = sk_X509_value(built, sk_X509_num(built) - 1);
      anchored = X509_cmp(root, anchor.get()) == 0;
      anchoredName = commonNameOf(root);
    }
    sk_X509_pop_free(all, X509_free);
    ERR_clear_error();
    if (anchored) break;
  }
  chain = anchored ? "chain to " + anchoredName + " (trusted with --anchor)" : "chain to Apple Root CA";
  return std::nullopt;
}

void checkFileSlices(std::string_view file, const std::string& shown, const Anchors& anchors,
                     SignedCodeCheck& check) {
  auto listed = slicesToSign(file);
  if (auto* why = std::get_if<std::string>(&listed)) {
    check.failures.push_back(shown + ": " + *why);
    return;
  }
  for (const FileSlice& slice : std::get<SliceList>(listed).slices) {
    SliceSignature signature = readSliceSignature(slice.bytes);
    std::string name = shown + " (" + architectureName(slice.cpuType, slice.cpuSubtype) + ")";
    if (!signature.present || signature.blobs.directories.empty()) {
      check.failures.push_back(name + ": it has no code signature");
      continue;
    }
    if (auto problem = cmsProblem(signature.blobs, anchors, check.chain))
      check.failures.push_back(name + ": " + *problem);
  }
}
}  // namespace

SignedCodeCheck checkSignedCode(const std::string& path, const std::vector<std::string>& anchors) {
  SignedCodeCheck check;
  Anchors read = readAnchors(anchors);
  check.failures = read.unreadable;
  if (isFolder(path)) {
    check.signature = checkBundleSignature(path);
    for (const SealProblem& problem : check.signature.problems)
      check.failures.push_back((problem.path.empty() ? std::string("the bundle") : problem.path) + ": " + problem.why);
    SealRoot root = sealRootOf(path, "");
    auto info = plainFileBytes(pathBelow(root.root, root.infoPlist));
    auto plist = info ? readPropertyList(*info) : Result<PlistValue>(Failure{ErrorName::InvalidArgument});
    std::string executable;
    if (plist) {
      if (auto text = plist->stringAt("CFBundleExecutable")) executable = *text;
    }
    std::string relative = root.executableFolder + executable;
    auto code = !executable.empty() ? plainFileBytes(pathBelow(root.root, relative)) : std::nullopt;
    if (!code) {
      check.failures.push_back("the bundle's executable cannot be read");
      return check;
    }
    checkFileSlices(*code, pathBelow(root.rootShown, relative), read, check);
    return check;
  }
  auto code = plainFileBytes(path);
  if (!code) {
    check.failures.push_back(path + ": cannot be read");
    return check;
  }
  std::vector<SealProblem> problems;
  Signing signing = checkCodeFile(*code, path, {}, problems);
  check.signature.isSigned = signing.isSigned;
  check.signature.signer = signing.signer;
  check.signature.certificate = signing.certificate;
  check.signature.team = signing.team;
  check.signature.hardenedRuntime = signing.hardenedRuntime;
  for (const SealProblem& problem : problems) check.failures.push_back(problem.path + ": " + problem.why);
  checkFileSlices(*code, path, read, check);
  return check;
}

}  // namespace harrowmint::pack
