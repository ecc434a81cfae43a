#include "support/test_signing_chain.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <cstdlib>
#include <memory>

#include "support/temp_dir.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

namespace {
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

constexpr char kExtensions[] =
    "[req]\n"
    "distinguished_name = subject\n"
    "[subject]\n"
    "[root]\n"
    "basicConstraints = critical, CA:TRUE\n"
    "keyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[intermediate]\n"
    "basicConstraints = critical, CA:TRUE, pathlen:0\n"
    "keyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n"
    "1.2.840.113635.100.6.2.6 = DER:0500\n"
    "[leaf]\n"
    "basicConstraints = critical, CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = critical, codeSigning\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n"
    "1.2.840.113635.100.6.1.13 = critical, DER:0500\n";

struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};

std::unique_ptr<CMS_ContentInfo, CmsFree> readCms(std::string_view der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<CMS_ContentInfo, CmsFree>(d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(der.size())));
}

CMS_SignerInfo* onlySigner(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms) : nullptr;
  return signers != nullptr && sk_CMS_SignerInfo_num(signers) == 1 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}
}  // namespace

std::optional<TestSigningChain> makeTestSigningChain(const fs::path& folder, const std::string& team,
                                                     std::string& why) {
  TestSigningChain chain{folder, folder / "root.pem", folder / "intermediate.pem", folder / "leaf.pem",
                         folder / "leaf.key"};
  fs::path extensions = folder / "extensions.cnf";
  writeFile(extensions, kExtensions);
  auto key = [&](const std::string& name) { return quoted(folder / (name + ".key")); };
  auto request = [&](const std::string& name) { return quoted(folder / (name + ".csr")); };
  const std::string leafSubject =
      "/UID=" + team + "/CN=Developer ID Application: Forged (" + team + ")/OU=" + team + "/O=Forged/C=US";
  bool made =
      run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key("root") + " -out " + quoted(chain.root) +
          " -days 30 -subj '/CN=Forged Root CA/OU=Apple Certification Authority/O=Apple Inc./C=US' -config " +
          quoted(extensions) + " -extensions root") &&
      run("openssl req -newkey rsa:2048 -nodes -keyout " + key("intermediate") + " -out " + request("intermediate") +
          " -subj '/CN=Developer ID Certification Authority/OU=Apple Certification Authority/O=Apple Inc./C=US'") &&
      run("openssl x509 -req -in " + request("intermediate") + " -CA " + quoted(chain.root) + " -CAkey " + key("root") +
          " -set_serial 2 -days 30 -out " + quoted(chain.intermediate) + " -extfile " + quoted(extensions) +
          " -extensions intermediate") &&
      run("openssl req -newkey rsa:2048 -nodes -keyout " + quoted(chain.leafKey) + " -out " + request("leaf") +
          " -subj '" + leafSubject + "'") &&
      run("openssl x509 -req -in " + request("leaf") + " -CA " + quoted(chain.intermediate) + " -CAkey " +
          key("intermediate") + " -set_serial 3 -days 30 -out " + quoted(chain.leaf) + " -extfile " +
          quoted(extensions) + " -extensions leaf");
  if (!made) {
    why = "openssl could not make the test's certificates (is the openssl tool installed?)";
    return std::nullopt;
  }
  return chain;
}

std::string signDetached(const TestSigningChain& chain, std::string_view content) {
  fs::path input = chain.folder / "content.bin";
  fs::path output = chain.folder / "signature.der";
  writeFile(input, std::string(content));
  std::error_code ignored;
  fs::remove(output, ignored);
  if (!run("openssl cms -sign -binary -md sha256 -nosmimecap -outform DER -in " + quoted(input) + " -out " +
           quoted(output) + " -signer " + quoted(chain.leaf) + " -inkey " + quoted(chain.leafKey) + " -certfile " +
           quoted(chain.intermediate)))
    return {};
  return readFile(output);
}

std::string timestampTokenOf(std::string_view cms) {
  auto content = readCms(cms);
  CMS_SignerInfo* signer = onlySigner(content.get());
  int at = signer ? CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1) : -1;
  if (at < 0) return {};
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, at), 0);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.sequence)),
                     static_cast<size_t>(ASN1_STRING_length(value->value.sequence)));
}

std::string withTimestampToken(std::string_view cms, std::string_view token) {
  auto content = readCms(cms);
  CMS_SignerInfo* signer = onlySigner(content.get());
  if (signer == nullptr) return {};
  for (int at; (at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1)) >= 0;)
    X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(signer, at));
  if (!token.empty() && CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                                      token.data(), static_cast<int>(token.size())) != 1)
    return {};
  unsigned char* bytes = nullptr;
  int length = i2d_CMS_ContentInfo(content.get(), &bytes);
  if (length <= 0) return {};
  std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  ERR_clear_error();
  return der;
}

}  // namespace harrowmint::testing
