#include "pack/seal/trust_anchors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "pack/report/problem.h"
#include "pack/seal/openssl_handles.h"
#include "pack/system/regular_files.h"

namespace harrowmint::pack {

namespace {
// An anchor file is a few certificates; anything larger is not one.
constexpr size_t kMaxAnchorFileBytes = 1 << 20;
}  // namespace

std::variant<std::vector<TrustAnchor>, std::string> readAnchorFile(std::string_view path) {
  auto bytes = readRegularFileBytes(path);
  if (!bytes) return "cannot be read (" + errorText(bytes.error()) + ")";
  if (bytes->size() > kMaxAnchorFileBytes) return std::string("is larger than a file of certificates");
  std::unique_ptr<BIO, FreedBy<BIO_free>> input(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
  std::vector<TrustAnchor> anchors;
  while (true) {
    CertificateHandle certificate(PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    anchors.push_back({certificateDer(certificate.get()), certificateName(certificate.get())});
  }
  // The end of the file reads as an error too: what matters is whether any
  // certificate was found.
  ERR_clear_error();
  if (anchors.empty()) return std::string("holds no PEM certificate");
  return anchors;
}

}  // namespace harrowmint::pack
