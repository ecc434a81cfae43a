/*
 * Computes SHA-1, SHA-256 and SHA-384 digests through the Init, Update and Final functions of
 * sha1.h and sha2.h. The constructor starts a context inside state_, add feeds it and finish
 * closes it, so finish comes last and once. All three choose their functions by kind_, which must
 * stay as constructed, since it also tells which context type lies in state_.
 */
#include <sha1.h>
#include <sha2.h>

#include <cstdint>
#include <new>

#include "pack/macho/digest.h"

namespace harrowmint::pack {

namespace {
// Placement new does not check the room it is given, so a larger context would overwrite what
// follows state_.
static_assert(sizeof(SHA1_CTX) <= 512 && sizeof(SHA2_CTX) <= 512, "the digest contexts fit Digester's state");

const uint8_t* bytesOf(std::string_view bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }
}  // namespace

size_t digestSize(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1:
      return SHA1_DIGEST_LENGTH;
    case DigestKind::Sha256:
      return SHA256_DIGEST_LENGTH;
    case DigestKind::Sha384:
      return SHA384_DIGEST_LENGTH;
  }
  return 0;
}

Digester::Digester(DigestKind kind) : kind_(kind) {
  switch (kind_) {
    case DigestKind::Sha1:
      SHA1Init(new (state_) SHA1_CTX);
      break;
    case DigestKind::Sha256:
      SHA256Init(new (state_) SHA2_CTX);
      break;
    case DigestKind::Sha384:
      // SHA-384 shares the SHA2_CTX type with SHA-256 but not its functions.
      SHA384Init(new (state_) SHA2_CTX);
      break;
  }
}

void Digester::add(std::string_view bytes) {
  switch (kind_) {
    case DigestKind::Sha1:
      SHA1Update(reinterpret_cast<SHA1_CTX*>(state_), bytesOf(bytes), bytes.size());
      break;
    case DigestKind::Sha256:
      SHA256Update(reinterpret_cast<SHA2_CTX*>(state_), bytesOf(bytes), bytes.size());
      break;
    case DigestKind::Sha384:
      SHA384Update(reinterpret_cast<SHA2_CTX*>(state_), bytesOf(bytes), bytes.size());
      break;
  }
}

std::string Digester::finish() {
  std::string digest(digestSize(kind_), '\0');
  auto* out = reinterpret_cast<uint8_t*>(digest.data());
  switch (kind_) {
    case DigestKind::Sha1:
      SHA1Final(out, reinterpret_cast<SHA1_CTX*>(state_));
      break;
    case DigestKind::Sha256:
      SHA256Final(out, reinterpret_cast<SHA2_CTX*>(state_));
      break;
    case DigestKind::Sha384:
      SHA384Final(out, reinterpret_cast<SHA2_CTX*>(state_));
      break;
  }
  return digest;
}

}  // namespace harrowmint::pack
