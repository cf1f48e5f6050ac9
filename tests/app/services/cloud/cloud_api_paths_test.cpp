// SPDX-License-Identifier: GPL-3.0-or-later
// Paths of the cloud API built from ids that the server or the library hands over.

#include "app/services/cloud/cloud_api_paths.h"
#include "support/qt_printers.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentu {
namespace {

// Checks that an id put into a cloud API path is percent-encoded into one segment, and that ids
// for which encoding cannot help are refused with an exception. Each table row holds an id and the
// exact path expected from the three builders. The parameterised test compares those strings, then
// resolves the token path against a base address to see what a URL parser makes of it. The refused
// ids have their own plain test, as they yield no path to compare.
struct PathCase {
  const char* name;
  QString id;
  const char* tokenPath;
  const char* identifierPath;
  const char* locationPath;
};

class CloudApiPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CloudApiPathTest, TheIdStaysOneSegment) {
  const PathCase& c = GetParam();
  EXPECT_EQ(apiCloudMcpTokenPath(c.id), QString::fromUtf8(c.tokenPath));
  EXPECT_EQ(apiCloudMediaCloudIdentifierPath(c.id), QString::fromUtf8(c.identifierPath));
  EXPECT_EQ(apiCloudMediaLocationPath(c.id), QString::fromUtf8(c.locationPath));

  // Resolved against a base address, the request still goes to the same resource.
  const QUrl url = QUrl(QStringLiteral("https://api.example.test")).resolved(QUrl(apiCloudMcpTokenPath(c.id)));
  EXPECT_EQ(url.host(), QStringLiteral("api.example.test"));
  // With the id "../../admin?all=1#x" left raw, the parser would read "all=1" as the query and "x"
  // as the fragment, and the two ".." would climb from mcp-tokens to /api/v1/admin. Encoded, all
  // of it stays in the path.
  EXPECT_TRUE(url.query().isEmpty());
  EXPECT_TRUE(url.fragment().isEmpty());
  EXPECT_TRUE(url.path(QUrl::FullyEncoded).startsWith(QStringLiteral("/api/v1/cloud/mcp-tokens/")));
}

// A percent sign in an id becomes %25, and é becomes its two UTF-8 bytes, %C3%A9. The last
// argument turns the row's name into the test name, so names keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Ids, CloudApiPathTest,
    ::testing::Values(
        PathCase{"hex_hash", QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
                 "/api/v1/cloud/mcp-tokens/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                 "/api/v1/cloud/media/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08/cloud-identifier",
                 "/api/v1/cloud/media/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08/location"},
        PathCase{"uuid_and_unreserved", QStringLiteral("tok_1.2-3~x"), "/api/v1/cloud/mcp-tokens/tok_1.2-3~x",
                 "/api/v1/cloud/media/tok_1.2-3~x/cloud-identifier", "/api/v1/cloud/media/tok_1.2-3~x/location"},
        PathCase{"separators_query_and_fragment", QStringLiteral("../../admin?all=1#x"),
                 "/api/v1/cloud/mcp-tokens/..%2F..%2Fadmin%3Fall%3D1%23x",
                 "/api/v1/cloud/media/..%2F..%2Fadmin%3Fall%3D1%23x/cloud-identifier",
                 "/api/v1/cloud/media/..%2F..%2Fadmin%3Fall%3D1%23x/location"},
        PathCase{"spaces_percent_and_unicode", QStringLiteral("a b%c\u00e9"), "/api/v1/cloud/mcp-tokens/a%20b%25c%C3%A9",
                 "/api/v1/cloud/media/a%20b%25c%C3%A9/cloud-identifier", "/api/v1/cloud/media/a%20b%25c%C3%A9/location"},
        PathCase{"three_dots_is_a_name", QStringLiteral("..."), "/api/v1/cloud/mcp-tokens/...",
                 "/api/v1/cloud/media/.../cloud-identifier", "/api/v1/cloud/media/.../location"}),
    [](const auto& info) { return std::string(info.param.name); });

// Dots are unreserved characters, so encoding leaves "." and ".." as they are and resolving the
// URL would then drop or climb a segment. An empty id would leave the segment empty.
TEST(CloudApiPathTest, IdsThatWouldNameAnotherResourceAreRefused) {
  for (const QString& id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
    EXPECT_THROW(apiCloudMcpTokenPath(id), std::invalid_argument) << id.toStdString();
    EXPECT_THROW(apiCloudMediaCloudIdentifierPath(id), std::invalid_argument);
    EXPECT_THROW(apiCloudMediaLocationPath(id), std::invalid_argument);
  }
}

}  // namespace
}  // namespace zentu
