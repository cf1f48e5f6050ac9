// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// SHA-256 over data fed in pieces, through OpenSSL, which uses the processor's SHA extensions
// where it has them: hashing every file of a library is a large part of a first scan, and this
// is several times faster than a portable implementation.

#include <QByteArray>

#include <cstddef>
#include <memory>

namespace zentu {

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void addData(const char* data, std::size_t length);
  // The digest as 64 lower-case hex digits. Ends the hasher: feed nothing after it.
  QByteArray hexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> _context;
};

}  // namespace zentu
