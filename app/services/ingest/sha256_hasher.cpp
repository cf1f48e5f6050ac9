// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/sha256_hasher.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zentu {

// Computes the SHA-256 of content fed in pieces through one OpenSSL context: construction starts
// the digest, addData extends it in call order, and hexDigest ends it, so one object serves one
// digest.
struct Sha256Hasher::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> digest{EVP_MD_CTX_new()};
};

Sha256Hasher::Sha256Hasher() : _context(std::make_unique<Context>()) {
  // The null test comes first because EVP_MD_CTX_new gives null when allocation fails.
  if (!_context->digest || EVP_DigestInit_ex(_context->digest.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::addData(const char* data, std::size_t length) {
  if (length == 0) return;
  if (EVP_DigestUpdate(_context->digest.get(), data, length) != 1) throw std::runtime_error("SHA-256 update failed");
}

QByteArray Sha256Hasher::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalises the context, which is not started again here: no addData or second hexDigest may
  // follow.
  if (EVP_DigestFinal_ex(_context->digest.get(), digest, &length) != 1) {
    throw std::runtime_error("SHA-256 final failed");
  }
  // The length is passed because digest bytes may be zero; 32 bytes become 64 lower-case digits.
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

}  // namespace zentu
