// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How many times longer a timed test may take in a build with AddressSanitizer (which is also
// unoptimised): its bounds catch work that grows out of proportion, not a slower build.

namespace zentu::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerAllowance = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kSanitizerAllowance = 8;
#else
inline constexpr int kSanitizerAllowance = 1;
#endif
#else
inline constexpr int kSanitizerAllowance = 1;
#endif

}  // namespace zentu::testing
