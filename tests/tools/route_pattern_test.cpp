// SPDX-License-Identifier: GPL-3.0-or-later
// How the cloud stand-in finds the route of a request path, and that a path of any length is
// answered rather than taking the process down.

#include "tools/cloud_standin/route_pattern.h"
#include "tools/cloud_standin/standin_service.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentu::standin {
namespace {

using Captures = std::optional<std::vector<std::string>>;

// Checks the matcher alone with a table of patterns and paths, then the whole service with very
// long paths. In the table, no value means the path does not match, while an empty list means it
// matches a pattern without captures; keeping these two apart is what the expected column is for.
// The service test uses the status codes to tell how far each request got.
struct RouteCase {
  const char* name;
  const char* pattern;
  std::string path;
  Captures expected;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class RoutePatternTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RoutePatternTest, MatchesWholePathsSegmentBySegment) {
  // Compares the optional as a whole, so a match with the wrong captures fails just as a missing
  // match does.
  EXPECT_EQ(RoutePattern(GetParam().pattern).match(GetParam().path), GetParam().expected);
}

using Strings = std::vector<std::string>;

// A capture takes one whole segment, at least one character long, and returns it undecoded: "%2F"
// stays as it is and does not count as a slash. For example, ".../media/h1/caption" gives {"h1"},
// but ".../devices/" and ".../devices/a/b" give no match.
INSTANTIATE_TEST_SUITE_P(
    Paths, RoutePatternTest,
    ::testing::Values(
        RouteCase{"literal", "/api/v1/health", "/api/v1/health", Strings{}},
        RouteCase{"literal_with_dash", "/api/v1/auth/password-reset", "/api/v1/auth/password-reset", Strings{}},
        RouteCase{"literal_other_path", "/api/v1/health", "/api/v1/healthz", std::nullopt},
        RouteCase{"literal_prefix_only", "/api/v1/auth/password-reset", "/api/v1/auth/password", std::nullopt},
        RouteCase{"literal_trailing_slash", "/api/v1/health", "/api/v1/health/", std::nullopt},
        RouteCase{"literal_doubled_slash", "/api/v1/health", "/api//v1/health", std::nullopt},
        RouteCase{"literal_case_matters", "/api/v1/health", "/API/v1/health", std::nullopt},
        RouteCase{"capture", "/api/v1/devices/([^/]+)", "/api/v1/devices/abc-123", Strings{"abc-123"}},
        RouteCase{"capture_keeps_any_text", "/api/v1/devices/([^/]+)", "/api/v1/devices/a b%2F.c?*", Strings{"a b%2F.c?*"}},
        RouteCase{"capture_empty_segment", "/api/v1/devices/([^/]+)", "/api/v1/devices/", std::nullopt},
        RouteCase{"capture_does_not_span_slashes", "/api/v1/devices/([^/]+)", "/api/v1/devices/a/b", std::nullopt},
        RouteCase{"capture_then_literal", "/api/v1/cloud/media/([^/]+)/caption", "/api/v1/cloud/media/h1/caption",
                  Strings{"h1"}},
        RouteCase{"capture_then_other_literal", "/api/v1/cloud/media/([^/]+)/caption",
                  "/api/v1/cloud/media/h1/transcript", std::nullopt},
        RouteCase{"literal_segment_is_not_a_capture", "/api/v1/devices/open-requests",
                  "/api/v1/devices/open-requests", Strings{}},
        RouteCase{"empty_path", "/api/v1/health", "", std::nullopt},
        RouteCase{"long_capture", "/api/v1/cloud/media/([^/]+)", "/api/v1/cloud/media/" + std::string(200'000, 'a'),
                  Strings{std::string(200'000, 'a')}},
        RouteCase{"many_slashes", "/api/v1/cloud/media/([^/]+)", std::string(200'000, '/'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoutePatternTest, RefusesPatternsThatAreNeitherLiteralNorCaptures) {
  // A segment must be plain text or exactly "([^/]+)". Refused here are other groups, character
  // classes, a "?" in a literal, a capture that could be empty, and text after a capture.
  for (const char* pattern : {"/api/v1/(.*)", "/api/v1/[a-z]+", "/api/v1/x?", "/api/v1/([^/]*)", "/api/([^/]+)x"}) {
    EXPECT_THROW(RoutePattern{pattern}, std::invalid_argument) << pattern;
  }
}

// Matching that recursed per character exhausted the stack on such paths and killed the
// stand-in with every test that used it.
TEST(CloudStandinPaths, APathOfAnyLengthIsAnswered) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  StandinOptions options;
  options.pbkdf2Iterations = 1;
  CloudStandin standin(dir.filePath(QStringLiteral("standin.db")).toStdString(), options);
  const std::string hash(200'000, 'f');
  // The route is found, but the request carries no bearer token, hence 401.
  EXPECT_EQ(standin.handle({"DELETE", "/api/v1/cloud/media/" + hash, {}, {}, {}}).status, 401);
  // The same path with a method it does not offer gives 405, also without a token, so the method
  // is looked at before the session.
  EXPECT_EQ(standin.handle({"GET", "/api/v1/cloud/media/" + hash, {}, {}, {}}).status, 405);
  EXPECT_EQ(standin.handle({"GET", "/api/v1/" + hash, {}, {}, {}}).status, 404);
  // A last ordinary request shows that the service still answers after the long ones.
  EXPECT_EQ(standin.handle({"GET", "/api/v1/health", {}, {}, {}}).status, 200);
}

}  // namespace
}  // namespace zentu::standin
