// SPDX-License-Identifier: GPL-3.0-or-later
// Taking the handoff code out of a "zentu://" link: what is accepted, and that everything else
// (another path, another scheme, a missing, doubled or badly escaped code, an oversize link)
// is refused rather than guessed at.

#include "shared/deep_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zentu {
namespace {

// Runs a table of links through the parser, which returns either the code or a refusal with a
// reason. A case with a code must return exactly that code, and a case without one must be
// refused. The accepted links show that an escaped colon is decoded and that other parameters and
// a fragment are ignored.
struct LinkCase {
  const char* name;
  std::string link;
  std::optional<std::string> code;  // absent: refused
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class DeepLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DeepLinkTest, TakesTheCodeOrRefuses) {
  const LinkCase& c = GetParam();
  const auto outcome = handoffCodeFromDeepLink(c.link);
  if (c.code) {
    // The message after the assertion is evaluated just on failure, when the outcome holds the
    // other alternative, so the std::get in it does not throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<DeepLinkRefusal>(outcome).reason;
    EXPECT_EQ(std::get<std::string>(outcome), *c.code);
  } else {
    ASSERT_TRUE(std::holds_alternative<DeepLinkRefusal>(outcome)) << std::get<std::string>(outcome);
    // Requires some reason but not its wording, so the texts can change without touching this
    // table.
    EXPECT_FALSE(std::get<DeepLinkRefusal>(outcome).reason.empty());
  }
}

// The colon matters to the escape cases: "%3a" must decode to it, while "%3" at the end and "%zz"
// are refused.
const std::string kCode = "ZNTU1:AAECAwQF";

// In the oversize case the run of letters alone is as long as the limit, so the prefix pushes the
// link past it. No name function is given, so the tests are numbered and the printed case name
// tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkTest,
    ::testing::Values(LinkCase{"plain", "zentu://open?code=" + kCode, kCode},
                      LinkCase{"escapedColon", "zentu://open?code=ZNTU1%3aAAECAwQF", kCode},
                      LinkCase{"otherParametersAndFragment", "zentu://open?from=mcp&code=" + kCode + "#top", kCode},
                      LinkCase{"schemeOnly", "zentu://", std::nullopt},
                      LinkCase{"otherPath", "zentu://settings?code=" + kCode, std::nullopt},
                      LinkCase{"pathPrefixOnly", "zentu://opener?code=" + kCode, std::nullopt},
                      LinkCase{"capitalScheme", "ZENTU://open?code=" + kCode, std::nullopt},
                      LinkCase{"otherScheme", "https://open?code=" + kCode, std::nullopt},
                      LinkCase{"noCode", "zentu://open?", std::nullopt},
                      LinkCase{"emptyCode", "zentu://open?code=", std::nullopt},
                      LinkCase{"twoCodes", "zentu://open?code=" + kCode + "&code=ZNTU1:BBBBBBBB", std::nullopt},
                      LinkCase{"truncatedEscape", "zentu://open?code=ZNTU1%3", std::nullopt},
                      LinkCase{"badEscape", "zentu://open?code=ZNTU1%zzAAECAwQF", std::nullopt},
                      LinkCase{"oversize", "zentu://open?code=ZNTU1:" + std::string(kMaxDeepLinkBytes, 'A'),
                               std::nullopt}));

}  // namespace
}  // namespace zentu
