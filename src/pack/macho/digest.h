#pragma once

// The message digests that code signatures are made of (SHA-1, SHA-256,
// SHA-384), computed by the system's own library: CommonCrypto on macOS,
// which libSystem carries, libmd elsewhere (digest_macos.cc,
// digest_libmd.cc; CMake builds one).

#include <cstddef>
#include <string>
#include <string_view>

namespace harrowmint::pack {

enum class DigestKind { Sha1, Sha256, Sha384 };

// 20, 32 or 48 bytes.
size_t digestSize(DigestKind kind);

// A digest taken in pieces, for files read in parts.
class Digester {
 public:
  explicit Digester(DigestKind kind);
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;
  void add(std::string_view bytes);
  // The digest's bytes; the digester is used up.
  std::string finish();

 private:
  DigestKind kind_;
  // The library's context, whichever it is; each implementation checks
  // that its own fits.
  alignas(16) unsigned char state_[512];
};

// The digest of bytes in one call.
inline std::string digestOf(DigestKind kind, std::string_view bytes) {
  Digester digester(kind);
  digester.add(bytes);
  return digester.finish();
}

}  // namespace harrowmint::pack
