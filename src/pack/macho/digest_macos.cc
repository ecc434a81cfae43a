/*
 * Computes SHA-1, SHA-256 and SHA-384 digests through CommonCrypto. The constructor builds the
 * context for the chosen kind in place inside state_, add feeds it pieces in order, and finish
 * closes it and returns the raw digest bytes. state_ is plain storage that only kind_ gives a
 * type, so the switches in all three must name the same context type for a kind.
 */
#include <CommonCrypto/CommonDigest.h>

#include <new>

#include "pack/macho/digest.h"

namespace harrowmint::pack {

namespace {
static_assert(sizeof(CC_SHA1_CTX) <= 512 && sizeof(CC_SHA256_CTX) <= 512 && sizeof(CC_SHA512_CTX) <= 512,
              "the digest contexts fit Digester's state");

// CommonCrypto takes lengths as CC_LONG (32 bits): longer pieces go in parts.
template <typename Context, typename Update>
void addInParts(Context* context, std::string_view bytes, Update update) {
  // 2^30 fits in CC_LONG, so the cast below loses nothing: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
  constexpr size_t kPart = 1u << 30;
  while (!bytes.empty()) {
    std::string_view part = bytes.substr(0, kPart);
    update(context, part.data(), static_cast<CC_LONG>(part.size()));
    bytes.remove_prefix(part.size());
  }
}
}  // namespace

size_t digestSize(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1:
      return CC_SHA1_DIGEST_LENGTH;
    case DigestKind::Sha256:
      return CC_SHA256_DIGEST_LENGTH;
    case DigestKind::Sha384:
      return CC_SHA384_DIGEST_LENGTH;
  }
  return 0;
}

Digester::Digester(DigestKind kind) : kind_(kind) {
  switch (kind_) {
    case DigestKind::Sha1:
      CC_SHA1_Init(new (state_) CC_SHA1_CTX);
      break;
    case DigestKind::Sha256:
      CC_SHA256_Init(new (state_) CC_SHA256_CTX);
      break;
    case DigestKind::Sha384:
      // CommonCrypto has no separate SHA-384 context: it shares SHA-512's, hence the casts in add
      // and finish.
      CC_SHA384_Init(new (state_) CC_SHA512_CTX);
      break;
  }
}

void Digester::add(std::string_view bytes) {
  switch (kind_) {
    case DigestKind::Sha1:
      addInParts(reinterpret_cast<CC_SHA1_CTX*>(state_), bytes, CC_SHA1_Update);
      break;
    case DigestKind::Sha256:
      addInParts(reinterpret_cast<CC_SHA256_CTX*>(state_), bytes, CC_SHA256_Update);
      break;
    case DigestKind::Sha384:
      addInParts(reinterpret_cast<CC_SHA512_CTX*>(state_), bytes, CC_SHA384_Update);
      break;
  }
}

std::string Digester::finish() {
  // Sized first, because the final call writes straight into the string's buffer.
  std::string digest(digestSize(kind_), '\0');
  auto* out = reinterpret_cast<unsigned char*>(digest.data());
  switch (kind_) {
    case DigestKind::Sha1:
      CC_SHA1_Final(out, reinterpret_cast<CC_SHA1_CTX*>(state_));
      break;
    case DigestKind::Sha256:
      CC_SHA256_Final(out, reinterpret_cast<CC_SHA256_CTX*>(state_));
      break;
    case DigestKind::Sha384:
      CC_SHA384_Final(out, reinterpret_cast<CC_SHA512_CTX*>(state_));
      break;
  }
  return digest;
}

}  // namespace harrowmint::pack
