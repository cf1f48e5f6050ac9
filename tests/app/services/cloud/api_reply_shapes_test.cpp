// SPDX-License-Identifier: GPL-3.0-or-later
// Replies shaped to hurt the client rather than to inform it: nested hundreds of thousands of
// levels deep, or with so many members that a careless reader takes seconds. Each must end in a
// clear failure or a prompt answer, never in a crash or a frozen window.

#include "api_test_support.h"
#include "support/sanitizer_allowance.h"

#include <QElapsedTimer>

#include <gmock/gmock.h>

namespace zentu::testing {
namespace {

// `levels` arrays, one inside the other.
QByteArray nestedArrays(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

// An object holding `count` members "m0": 0, "m1": 0, ... and then `tail` (members and the
// closing brace).
QByteArray manyMembers(int count, const QByteArray& tail) {
  QByteArray body = "{";
  body.reserve(count * 11 + tail.size() + 1);
  for (int i = 0; i < count; ++i) body += "\"m" + QByteArray::number(i) + "\":0,";
  return body + tail;
}

// The same with keys of three characters, to fit more members below a size.
QByteArray manyShortMembers(int count, const QByteArray& tail) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  QByteArray body = "{";
  body.reserve(count * 8 + tail.size() + 1);
  for (int i = 0; i < count; ++i) {
    body += '"';
    body += digits[i / (36 * 36) % 36];
    body += digits[i / 36 % 36];
    body += digits[i % 36];
    body += "\":0,";
  }
  return body + tail;
}

class ApiReplyShapeTest : public ::testing::Test {
 protected:
  ScriptedServer server;
  ManualTimerSource timers;
  FixedToken token;
  ApiService api{server.baseUrl(), token.provider(), &timers};
};

// ---- Nesting

struct NestingCase {
  const char* name;
  QByteArray body;
  std::function<QCoro::Task<QString>(ApiService&)> read;  // the result as text
  QString expected;                                       // that text, or the failure's kind
};

void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

QCoro::Task<QString> openRequestIds(ApiService& api) {
  const std::vector<CrossDeviceOpenRequest> requests = co_await api.fetchOpenRequests(QStringLiteral("dev"));
  QStringList ids;
  for (const CrossDeviceOpenRequest& request : requests) ids << request.id;
  co_return ids.join(u',');
}

QCoro::Task<QString> planCaptionTerms(ApiService& api) {
  const query::QueryPlan plan = co_await api.decompose(QStringLiteral("beach"), Json::object());
  QStringList terms;
  for (const std::string& term : plan.captionSearchTerms) terms << QString::fromStdString(term);
  co_return terms.join(u',');
}

QCoro::Task<QString> searchToolNames(ApiService& api) {
  const std::vector<AssistantSearch> searches = co_await api.fetchAssistantSearches();
  QStringList names;
  for (const AssistantSearch& search : searches) names << search.toolName;
  co_return names.join(u',');
}

QCoro::Task<QString> createdStatus(ApiService& api) {
  const OpenRequestCreateResult created = co_await api.createOpenRequest({QStringLiteral("p")}, QStringLiteral("d"));
  co_return created.status;
}

const QString kFormat = QStringLiteral("JsonFormatError");

std::vector<NestingCase> nestingCases() {
  constexpr int kHostile = 200'000;
  // The reply object, "requests", the request: three levels around the id.
  const QString deepestAccepted = QString::fromLatin1(nestedArrays(61));
  return {
      // An open request is only acknowledged once it has been read, so one that crashed the
      // reader would crash the application again at every poll.
      {"OpenRequestIdNestedWithoutEnd", R"({"requests":[{"id":)" + nestedArrays(kHostile) + "}]}", openRequestIds,
       kFormat},
      {"PlanListNestedWithoutEnd", R"({"caption_search_terms":[)" + nestedArrays(kHostile) + "]}", planCaptionTerms,
       kFormat},
      {"SearchToolNestedWithoutEnd", R"({"searches":[{"tool_name":)" + nestedArrays(kHostile) + "}]}",
       searchToolNames, kFormat},
      // This reply may hold at most 64 KiB, so the deepest it can nest is about 32,000 levels.
      {"CreatedStatusNestedWithoutEnd", R"({"status":)" + nestedArrays(30'000) + "}", createdStatus, kFormat},
      {"SixtyFourLevelsAreRead", R"({"requests":[{"id":)" + nestedArrays(61) + "}]}", openRequestIds,
       deepestAccepted},
      {"SixtyFiveLevelsAreRefused", R"({"requests":[{"id":)" + nestedArrays(62) + "}]}", openRequestIds, kFormat},
  };
}

class ApiReplyNestingTest : public ApiReplyShapeTest, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(ApiReplyNestingTest, DeepReplyIsAFormatErrorNotACrash) {
  const NestingCase& c = GetParam();
  server.always(ScriptedReply::raw(200, c.body));
  QString outcome;
  try {
    outcome = awaitTask(c.read(api));
  } catch (const JsonFormatError& error) {
    outcome = kFormat;
    if (c.body.size() > 1000) EXPECT_THAT(error.what(), ::testing::HasSubstr("nested deeper than 64 levels"));
  }
  EXPECT_EQ(outcome, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, ApiReplyNestingTest, ::testing::ValuesIn(nestingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Many members

// Reading an object of n members once took time in proportion to n squared: 80,000 members
// (870 KB) held the thread for over ten seconds. The limits here leave room for a slow machine
// and sanitizers, and are still far below what the quadratic reading took.
TEST_F(ApiReplyShapeTest, ReplyWithEightyThousandMembersIsReadPromptly) {
  // Open requests may fill megabytes; a status reply is capped far below this size.
  server.always(ScriptedReply::raw(200, manyMembers(80'000, R"("requests":[{"id":"r7"}]})")));
  QElapsedTimer elapsed;
  elapsed.start();
  const QString ids = awaitTask(openRequestIds(api));
  EXPECT_LT(elapsed.elapsed(), 5000 * kSanitizerAllowance);
  EXPECT_EQ(ids, QStringLiteral("r7"));
}

TEST_F(ApiReplyShapeTest, FailureReplyWithManyMembersIsReadOncePromptly) {
  // The body stays below the size from which a failure body is not parsed at all; it took
  // seconds when it was read twice, each time in quadratic time.
  const QByteArray body = manyShortMembers(30'000, R"("detail":{"error":"cloud_not_enabled"}})");
  ASSERT_LT(body.size(), 256 * 1024);
  server.always(ScriptedReply::raw(403, body));
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_EQ(failureKind(openRequestIds(api)), QStringLiteral("ApiCloudNotEnabledException"));
  EXPECT_LT(elapsed.elapsed(), 1000 * kSanitizerAllowance);
}

TEST_F(ApiReplyShapeTest, LargeReplyReadOnAWorkerKeepsItsFailureKinds) {
  // Each body is beyond the size from which the parse moves to a worker thread.
  const QByteArray longText = "\"" + QByteArray(300'000, 'x') + "\"";
  struct Case {
    QByteArray body;
    QString kind;
  };
  const std::vector<Case> cases = {
      {R"({"requests":[{"id":"r","fingerprints":{"h":{"phash":"many"}}}],"pad":)" + longText + "}",
       QStringLiteral("JsonTypeError")},
      {"[" + longText + "]", QStringLiteral("ApiServerException")},
      {R"({"pad":)" + longText + ",}", QStringLiteral("JsonFormatError")},
      {R"({"requests":[],"pad":)" + longText + "}", QStringLiteral("none")},
  };
  for (const Case& c : cases) {
    server.always(ScriptedReply::raw(200, c.body));
    EXPECT_EQ(failureKind(openRequestIds(api)), c.kind) << c.body.left(60).toStdString();
  }
}

}  // namespace
}  // namespace zentu::testing
