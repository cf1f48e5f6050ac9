// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The cryptography of the stand-in service, over OpenSSL: random bytes, SHA-256, HMAC-SHA256,
// PBKDF2-HMAC-SHA256, constant-time comparison and the Base64 forms the API uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentu::standin {

// Bytes from the operating system's secure generator; throws when none can be had.
std::string randomBytes(size_t count);

std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length);

// Compares without leaking through timing where the inputs first differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);

// Base64url without padding (JWT segments).
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

// Standard Base64 with padding, decoded strictly: any character outside the alphabet, a wrong
// length or wrong padding gives nothing.
std::optional<std::string> base64Decode(std::string_view text);

// A random version-4 UUID in lower-case 8-4-4-4-12 form.
std::string randomUuid();

}  // namespace zentu::standin
