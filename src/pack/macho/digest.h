#pragma once

// The message digests that code signatures are made of (SHA-1, SHA-256,
// SHA-384), computed by OpenSSL's libcrypto through its EVP interface (with
// the processor's SHA instructions where it has them), on every system alike.

#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace harrowmint::pack {

enum class DigestKind { Sha1, Sha256, Sha384 };

// 20, 32 or 48 bytes.
size_t digestSize(DigestKind kind);

// A digest taken in pieces, for files read in parts. Throws std::bad_alloc
// when libcrypto cannot allocate its context, as operator new would.
class Digester {
 public:
  explicit Digester(DigestKind kind);
  ~Digester();
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;
  void add(std::string_view bytes);
  // The digest's bytes; the digester is used up.
  std::string finish();

 private:
  DigestKind kind_;
  EVP_MD_CTX* context_;
};

// The digest of bytes in one call.
inline std::string digestOf(DigestKind kind, std::string_view bytes) {
  Digester digester(kind);
  digester.add(bytes);
  return digester.finish();
}

}  // namespace harrowmint::pack
