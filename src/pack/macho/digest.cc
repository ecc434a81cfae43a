#include "pack/macho/digest.h"

#include <openssl/evp.h>

#include <new>

namespace harrowmint::pack {

namespace {
// Each algorithm is fetched from libcrypto's default provider once: an
// implicit fetch (EVP_sha256() and the like) would look it up again at
// every digest, and a code signature takes one per page. libcrypto fails
// the fetch and the calls below only when it cannot allocate (the default
// provider is built into it).
const EVP_MD* algorithm(DigestKind kind) {
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  switch (kind) {
    case DigestKind::Sha1:
      return sha1;
    case DigestKind::Sha256:
      return sha256;
    case DigestKind::Sha384:
      return sha384;
  }
  return nullptr;
}
}  // namespace

size_t digestSize(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1:
      return 20;
    case DigestKind::Sha256:
      return 32;
    case DigestKind::Sha384:
      return 48;
  }
  return 0;
}

Digester::Digester(DigestKind kind) : kind_(kind), context_(EVP_MD_CTX_new()) {
  const EVP_MD* md = algorithm(kind_);
  if (context_ == nullptr || md == nullptr || EVP_DigestInit_ex2(context_, md, nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

Digester::~Digester() { EVP_MD_CTX_free(context_); }

void Digester::add(std::string_view bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

std::string Digester::finish() {
  std::string digest(digestSize(kind_), '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_, reinterpret_cast<unsigned char*>(digest.data()), &size) != 1 ||
      size != digest.size())
    throw std::bad_alloc();
  return digest;
}

}  // namespace harrowmint::pack
