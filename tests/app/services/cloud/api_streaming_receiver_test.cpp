// SPDX-License-Identifier: GPL-3.0-or-later
// A streaming receiver of an HTTP exchange takes the body a piece at a time, over several turns
// of the event loop, and may refuse any piece: one read from the socket in that turn, or one the
// transfer held back at the end of the turn before and hands over first in the next.

#include "api_stream_server.h"
#include "api_test_support.h"

#include "app/services/cloud/api_transport.h"

namespace zentu::testing {
namespace {

constexpr qint64 kKiB = 1024;

QByteArray patternedBody(qint64 size) {
  QByteArray body(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return body;
}

struct Received {
  QByteArray bytes;
  int pieces = 0;
  int firstTurn = -1;
  int lastTurn = -1;
};

struct RefusalCase {
  const char* name;
  // The receiver refuses the piece that would take it past this many bytes...
  qint64 refusePast = -1;
  // ...or the first piece of the nth turn it takes pieces in (which, as the server sends at
  // once, is the piece held back at the end of the turn before).
  int refuseInTurn = 0;
};

class StreamingReceiverTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StreamingReceiverTest, ARefusedPieceEndsTheExchangeWithWhatCameBeforeIt) {
  const QByteArray body = patternedBody(1024 * kKiB);
  StreamServer::Plan plan;
  plan.kind = StreamServer::Kind::whole;
  plan.body = body;
  StreamServer server(plan);

  // Counts the turns of the event loop, to tell pieces of one turn from those of another.
  int turn = 0;
  QTimer turns;
  QObject::connect(&turns, &QTimer::timeout, [&] { ++turn; });
  turns.start(0);

  Received received;
  HttpRequest request;
  request.method = "GET";
  request.url = QUrl(server.baseUrl() + QStringLiteral("/file"));
  const RefusalCase& c = GetParam();
  int turnsTaken = 0;
  bool refusedOne = false;
  int refusedInTurn = -1;
  request.bodySink = [&](const char* data, qsizetype size) {
    if (turn != received.lastTurn || received.pieces == 0) ++turnsTaken;
    const bool refuse = (c.refusePast >= 0 && received.bytes.size() + size > c.refusePast) ||
                        (c.refuseInTurn > 0 && turnsTaken == c.refuseInTurn);
    if (refuse) {
      refusedOne = true;
      refusedInTurn = turn;
      return false;
    }
    received.bytes.append(data, size);
    ++received.pieces;
    if (received.firstTurn < 0) received.firstTurn = turn;
    received.lastTurn = turn;
    return true;
  };
  HttpExchange exchange(std::move(request));
  bool finished = false;
  int finishedInTurn = -1;
  exchange.start([&] {
    finished = true;
    finishedInTurn = turn;
  });

  ASSERT_TRUE(pumpUntil([&] { return finished; }, 20'000)) << "the exchange never ended; "
                                                          << received.bytes.size() << " bytes taken";
  EXPECT_EQ(exchange.failure(), refusedOne ? HttpExchange::Failure::aborted : HttpExchange::Failure::none)
      << exchange.errorText().toStdString();
  if (refusedOne) {
    EXPECT_EQ(exchange.errorText(), QStringLiteral("the body was refused"));
    // At once: not whenever a timer of the transfer's happens to wake it, if ever.
    EXPECT_EQ(finishedInTurn, refusedInTurn);
  }
  if (c.refusePast >= 0) EXPECT_EQ(refusedOne, c.refusePast < body.size());
  // Nothing lost, repeated or out of order up to the refusal.
  EXPECT_TRUE(body.startsWith(received.bytes)) << received.bytes.size() << " bytes taken";
  if (!refusedOne) EXPECT_EQ(received.bytes.size(), body.size());
  EXPECT_TRUE(exchange.body().isEmpty());
  // A mebibyte comes over more than one turn, so whatever waits on it gets to run in between.
  if (!refusedOne) EXPECT_GT(received.lastTurn, received.firstTurn);
}

// Around one turn's worth (64 KiB), at the end, and at a turn's first piece, whatever sizes the
// reads come in.
INSTANTIATE_TEST_SUITE_P(Pieces, StreamingReceiverTest,
                         ::testing::Values(RefusalCase{"TheFirstPiece", 0}, RefusalCase{"PastOneByte", 1},
                                           RefusalCase{"PastOneTurnLessAByte", 64 * kKiB - 1},
                                           RefusalCase{"PastOneTurn", 64 * kKiB},
                                           RefusalCase{"PastOneTurnAndAByte", 64 * kKiB + 1},
                                           RefusalCase{"PastTheBodyLessAByte", 1024 * kKiB - 1},
                                           RefusalCase{"TheSecondTurnsFirstPiece", -1, 2},
                                           RefusalCase{"TheThirdTurnsFirstPiece", -1, 3},
                                           RefusalCase{"TheFifthTurnsFirstPiece", -1, 5},
                                           RefusalCase{"Never", 1024 * kKiB}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
