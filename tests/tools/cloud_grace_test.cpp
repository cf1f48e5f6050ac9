// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in keeps the data of a switched-off cloud mode for 14 days when asked to, says how
// long in the cloud status, and deletes it when the time has come; turning the mode on again or
// deleting the data ends the wait. Run in process, on a clock the test moves.

#include "tools/cloud_standin/standin_service.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zentu::standin {
namespace {

using Json = nlohmann::json;

class CloudGraceTest : public ::testing::Test {
 protected:
  CloudGraceTest() {
    StandinOptions options;
    options.pbkdf2Iterations = 1;
    standin = std::make_unique<CloudStandin>(dir.filePath(QStringLiteral("standin.db")).toStdString(), options,
                                             [this] { return now; });
    const Json signedUp = call("POST", "/api/v1/auth/register",
                               Json{{"email", "ana@example.org"}, {"password", "a long enough passphrase"},
                                    {"first_name", "Ana"}, {"last_name", "Berg"}, {"marketing_consent", false}});
    bearer = "Bearer " + signedUp.at("token").get<std::string>();
  }

  // A status of 300 or more is reported but does not stop the test; a body that is not JSON makes
  // the parse throw.
  Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    const StandinReply reply = standin->handle({method, path, {}, bearer, body.dump()});
    EXPECT_LT(reply.status, 300) << method << ' ' << path << ": " << reply.body;
    return Json::parse(reply.body);
  }
  Json status() { return call("GET", "/api/v1/cloud/status"); }
  size_t tokens() { return call("GET", "/api/v1/cloud/mcp-tokens").at("tokens").size(); }

  QTemporaryDir dir;
  std::int64_t now = 1'700'000'000;
  std::unique_ptr<CloudStandin> standin;
  std::string bearer;
};

TEST_F(CloudGraceTest, KeptDataCountsDownAndGoesAfterFourteenDays) {
  call("POST", "/api/v1/cloud/enable");
  call("POST", "/api/v1/cloud/mcp-tokens", Json{{"label", "phone"}});
  call("POST", "/api/v1/cloud/disable", Json{{"delete_immediately", false}});
  Json kept = status();
  EXPECT_FALSE(kept.at("cloud_enabled").get<bool>());
  EXPECT_EQ(kept.at("days_remaining"), 14);
  // The clock starts at 1,700,000,000, which is 2023-11-14T22:13:20Z; 14 days later is the time
  // expected here.
  EXPECT_EQ(kept.at("data_expires_at"), "2023-11-28T22:13:20Z");

  // One second into the last day, 86,399 seconds remain, and that part of a day must count as 1,
  // not 0. The next step lands one second past the expiry.
  now += 13 * 86'400 + 1;
  EXPECT_EQ(status().at("days_remaining"), 1);
  now += 86'400;
  const Json gone = status();
  EXPECT_FALSE(gone.contains("days_remaining"));
  EXPECT_FALSE(gone.contains("data_expires_at"));
  call("POST", "/api/v1/cloud/enable");
  EXPECT_EQ(tokens(), 0u) << "the kept data was deleted when its time came";
}

TEST_F(CloudGraceTest, EnablingOrDeletingEndsTheWaitAndDeletingAtOnceNeverStartsIt) {
  struct Case {
    const char* name;
    bool deleteImmediately;
    const char* then;  // "enable", "delete" or ""
    bool waiting;
    size_t tokensLeft;
  };
  const Case cases[] = {
      {"kept", false, "", true, 1},
      {"kept, then turned on again", false, "enable", false, 1},
      {"kept, then deleted now", false, "delete", false, 0},
      {"deleted at once", true, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call("POST", "/api/v1/cloud/enable");
    // The cases share one account, so tokens left by the case before must go first, or the count
    // at the end would be too high.
    call("DELETE", "/api/v1/cloud/data");
    call("POST", "/api/v1/cloud/mcp-tokens", Json::object());
    call("POST", "/api/v1/cloud/disable", Json{{"delete_immediately", c.deleteImmediately}});
    if (std::string(c.then) == "enable") call("POST", "/api/v1/cloud/enable");
    if (std::string(c.then) == "delete") call("DELETE", "/api/v1/cloud/data");
    // Read before the cloud is turned on again below, since that would end the wait being checked.
    EXPECT_EQ(status().contains("data_expires_at"), c.waiting);
    call("POST", "/api/v1/cloud/enable");
    EXPECT_EQ(tokens(), c.tokensLeft);
  }
}

}  // namespace
}  // namespace zentu::standin
