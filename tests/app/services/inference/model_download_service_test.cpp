// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads against a scripted server on 127.0.0.1, on virtual time: resuming after a cut,
// servers that ignore ranges, announce a wrong length or send the wrong file, retries and their
// back-off, the verify stamp, a full disk, time limits and a listener that goes away.

#include "download_test_server.h"
#include "download_test_support.h"

#include "support/await_task.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"
#include "support/test_proxy.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <utime.h>

namespace zentu::testing {
namespace {

// Each test scripts the server through a handler, builds a service over a temporary folder and
// drains a download into a list of event texts, which is mostly compared as one joined string. The
// requests the server recorded, the bytes on disk and the number of hashing passes then show how
// that result came about. Timers and clock are moved by hand, so back-off and time limits cost
// virtual time only. The usual content is well under a mebibyte, so while the clock stands still
// the only progress event is the one at the end, which keeps the event strings exact.
constexpr qint64 kSize = 300'000;

// A clock that moves on by `stepMs` each time it is read (standing still at 0).
class SteppingClock final : public Clock {
 public:
  // The step is added before the value is returned, so two readings in a row always differ by
  // `stepMs`. At 250 each reading lies beyond the 200 ms progress interval; at 0 only the byte
  // count can cause a report.
  qint64 nowMs() const override { return _nowMs += stepMs; }
  qint64 stepMs = 0;

 private:
  // Mutable because reading the time is const in the interface, yet here it moves the time on.
  mutable qint64 _nowMs = 1'700'000'000'000;
};

class ModelDownloadTest : public ::testing::Test {
 protected:
  ModelDownloadTest() : content(patternBytes(kSize)) {}

  // A null `expected` stands for the current `content`, so a test that wants other content must
  // set it before calling this. Digest and length come from the same bytes. The options point at
  // the fixture's timers and clock and the hook captures the fixture, so the service must not
  // outlive the test.
  std::unique_ptr<ModelDownloadService> makeService(QByteArray expected = {}, bool stamps = false) {
    if (expected.isNull()) expected = content;
    ModelDownloadOptions options;
    options.timers = &timers;
    options.clock = &clock;
    // Counts passes over a file, not downloads, so a test can tell a file that was hashed from one
    // accepted on its stamp.
    options.beforeHashing = [this](const QString&) { ++hashes; };
    if (stamps) {
      options.readVerifyStamp = stampStore.reader();
      options.writeVerifyStamp = stampStore.writer();
    }
    return std::make_unique<ModelDownloadService>(folder(), sha256Hex(expected), expected.size(),
                                                  QStringLiteral("test.onnx"), server.url(), options);
  }
  // Only the path is built here. Tests that place no file start without this folder, so they also
  // show that a download makes it.
  QString folder() const { return dir.filePath(QStringLiteral("zentu-app/models")); }
  QString target() const { return folder() + QStringLiteral("/test.onnx"); }
  void placeTarget(const QByteArray& bytes) {
    QDir().mkpath(folder());
    writeFile(target(), bytes);
  }
  // One entry per request in order of arrival, with an empty string for a request that asked for
  // no range.
  QStringList ranges() const {
    QStringList list;
    for (const DownloadRequest& request : server.requests) list << QString::fromLatin1(request.range);
    return list;
  }
  // The handler reads `content` when a request arrives, so it serves whatever the fixture holds at
  // that moment.
  void serveFile() {
    server.handler = [this](const DownloadRequest& request) { return DownloadReply::file(content, request); };
  }
  // The tail of each successful transfer of `kSize` bytes. It does not fit a test that gives
  // `content` another length.
  QString finalEvents() const {
    return QStringLiteral("progress %1/%1|verifying|completed").arg(kSize);
  }

  QTemporaryDir dir;
  DownloadTestServer server;
  ManualTimerSource timers;
  SteppingClock clock;
  StampStore stampStore;
  int hashes = 0;
  QByteArray content;
};

TEST_F(ModelDownloadTest, FreshDownloadStreamsTheFileToDiskAndProvesIt) {
  serveFile();
  auto service = makeService();
  const Drained run = drainDownload(*service, timers);
  EXPECT_EQ(run.events.join(u'|'), QStringLiteral("started 0/%1|").arg(kSize) + finalEvents());
  EXPECT_EQ(readAll(target()), content);
  // A list with one empty string means one request without a range; an empty list would mean that
  // no request was made.
  EXPECT_EQ(ranges(), QStringList{QString()});
  EXPECT_EQ(hashes, 1);
}

TEST_F(ModelDownloadTest, TheFileComesThroughTheProxyTheEnvironmentNamesAndResumesThere) {
  TestProxy proxy;
  ScopedEnvironment httpProxy("http_proxy", proxy.url().toLatin1());
  ScopedEnvironment noProxy("no_proxy", "");
  serveFile();
  placeTarget(content.left(1000));
  auto service = makeService();
  const Drained run = drainDownload(*service, timers);
  EXPECT_EQ(run.events.join(u'|'), QStringLiteral("started 1000/%1|").arg(kSize) + finalEvents());
  EXPECT_EQ(readAll(target()), content);
  // The range reached the server through the proxy.
  EXPECT_EQ(ranges(), QStringList{QStringLiteral("bytes=1000-")});
  // A client sends a proxy the full URL instead of the path alone, so the whole server URL is
  // expected, and just once.
  EXPECT_EQ(proxy.targets, QList<QByteArray>{server.url().toEncoded()});
}

// What lies on disk before the download, and how the server treats a range.
struct ExistingFileCase {
  const char* name;
  std::optional<qint64> existingBytes;  // of the right content; none: no file
  // Has an effect only together with `existingBytes`.
  bool corruptExisting;                 // the existing bytes are wrong (a full-length file)
  bool serverHonoursRanges;
  // Holds the placeholders {size} and {final}, which the test body fills in, because `finalEvents`
  // belongs to the fixture and cannot be called where the cases are listed.
  QString events;
  QStringList ranges;
  // Passes over the file found on disk and over the downloaded one, added together.
  int hashes;
};
// GoogleTest finds this overload by the argument's type and names the case in a failure instead of
// dumping the struct's bytes.
void PrintTo(const ExistingFileCase& c, std::ostream* os) { *os << c.name; }

class ModelDownloadExistingFileTest : public ModelDownloadTest,
                                      public ::testing::WithParamInterface<ExistingFileCase> {};

TEST_P(ModelDownloadExistingFileTest, StartsWhereTheFileOnDiskAllows) {
  const ExistingFileCase& c = GetParam();
  if (c.existingBytes) {
    QByteArray bytes = content.left(*c.existingBytes);
    // The length stays as asked and only the bytes differ, so a full-length file can be told from
    // the right one by its digest alone.
    if (c.corruptExisting) bytes = patternBytes(*c.existingBytes, 'z');
    placeTarget(bytes);
  }
  server.handler = [this, &c](const DownloadRequest& request) {
    return DownloadReply::file(content, request, c.serverHonoursRanges);
  };
  auto service = makeService();
  const Drained run = drainDownload(*service, timers);
  EXPECT_EQ(run.events.join(u'|'), QString(c.events).replace(QStringLiteral("{size}"), QString::number(kSize)).replace(QStringLiteral("{final}"), finalEvents()));
  EXPECT_EQ(ranges(), c.ranges);
  EXPECT_EQ(readAll(target()), content);
  EXPECT_EQ(hashes, c.hashes);
}

// With 10 bytes on disk the request asks for bytes=10- and the finished file is hashed once. A
// server that answers such a request with 200 costs one retry, and the next request carries no
// range. A complete file with wrong bytes is hashed twice, once as found and once after it is
// fetched again. A complete right file is hashed once and yields neither a request nor a started
// event. The last argument turns the names into test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelDownloadExistingFileTest,
    ::testing::Values(
        ExistingFileCase{"PartialFileResumesWithARange", 10, false, true, QStringLiteral("started 10/{size}|{final}"),
                         {QStringLiteral("bytes=10-")}, 1},
        ExistingFileCase{"ServerIgnoringTheRangeCostsOneRetryFromZero", 10, false, false,
                         QStringLiteral("started 10/{size}|retrying 1/4 after 1000 ms: DownloadServerException: HTTP 200|{final}"),
                         {QStringLiteral("bytes=10-"), QString()}, 1},
        ExistingFileCase{"EmptyFileIsFetchedAfresh", 0, false, true, QStringLiteral("started 0/{size}|{final}"), {QString()}, 1},
        ExistingFileCase{"CompleteFileWithAWrongDigestIsFetchedAgain", kSize, true, true,
                         QStringLiteral("started 0/{size}|{final}"), {QString()}, 2},
        ExistingFileCase{"CompleteProvenFileNeedsNoNetwork", kSize, false, true, QStringLiteral("completed"), {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelDownloadTest, ACutConnectionIsResumedWithARangeFromWhatArrived) {
  server.handler = [this](const DownloadRequest& request) {
    DownloadReply reply = DownloadReply::file(content, request);
    // Only the first request comes without a range, so it alone is cut; the resumed one gets all
    // of the remaining 200,000 bytes.
    if (request.range.isEmpty()) reply.sendOnly = 100'000;  // then the connection closes
    return reply;
  };
  auto service = makeService();
  const Drained run = drainDownload(*service, timers);
  // The started event appears once although two requests are made: a retry continues the same
  // download.
  EXPECT_EQ(run.events.join(u'|'),
            QStringLiteral("started 0/%1|retrying 1/4 after 1000 ms: DownloadNetworkException: the connection closed "
                           "inside the reply's body|")
                    .arg(kSize) +
                finalEvents());
  EXPECT_EQ(ranges(), (QStringList{QString(), QStringLiteral("bytes=100000-")}));
  EXPECT_EQ(readAll(target()), content);
}

// Statuses: which are retried, with which back-off, and how the download ends.
struct StatusCase {
  const char* name;
  int status;
  QString events;
  // The first request plus the retries: four attempts in all, so at most three retries.
  int requests;
  // The back-offs added up: 1000 + 2000 + 4000 = 7000. The fourth failure ends the download
  // without a further wait, and a final status waits for nothing.
  qint64 virtualMs;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ModelDownloadStatusTest : public ModelDownloadTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ModelDownloadStatusTest, EndsAsTheStatusDeserves) {
  const StatusCase& c = GetParam();
  server.handler = [&c](const DownloadRequest&) { return DownloadReply::withStatus(c.status); };
  auto service = makeService();
  const Drained run = drainDownload(*service, timers);
  EXPECT_EQ(run.events.join(u'|'), QString(c.events).replace(QStringLiteral("{size}"), QString::number(kSize)).replace(QStringLiteral("{url}"), server.url().toString()));
  EXPECT_EQ(static_cast<int>(server.requests.size()), c.requests);
  EXPECT_EQ(timers.nowMs(), c.virtualMs);
  // Neither an empty file nor the body of an error reply may be left, since a later download would
  // take it for a partial file.
  EXPECT_FALSE(QFileInfo::exists(target()));
}

// {status} is filled in where the cases are listed, {size} in the test body. The last line has no
// delay because no attempt follows it.
const QString kServerRetries = QStringLiteral(
    "started 0/{size}|retrying 1/4 after 1000 ms: DownloadServerException: HTTP {status}|"
    "retrying 2/4 after 2000 ms: DownloadServerException: HTTP {status}|"
    "retrying 3/4 after 4000 ms: DownloadServerException: HTTP {status}|"
    "failed (retryable): DownloadServerException: HTTP {status}");

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelDownloadStatusTest,
    ::testing::Values(
        StatusCase{"NotFoundIsFinal", 404, QStringLiteral("started 0/{size}|failed: DownloadNotFoundException: not found: {url}"),
                   1, 0},
        StatusCase{"UnavailableIsRetriedWithBackOff", 503, QString(kServerRetries).replace(QStringLiteral("{status}"), QStringLiteral("503")), 4,
                   7000},
        StatusCase{"TooManyRequestsIsRetried", 429, QString(kServerRetries).replace(QStringLiteral("{status}"), QStringLiteral("429")), 4,
                   7000},
        StatusCase{"ForbiddenIsRetriedLikeAnyOtherStatus", 403,
                   QString(kServerRetries).replace(QStringLiteral("{status}"), QStringLiteral("403")), 4, 7000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelDownloadTest, AWrongAnnouncedLengthFailsAtOnceAndLeavesThePartialFileAsItWas) {
  placeTarget(content.left(10));
  server.handler = [this](const DownloadRequest& request) {
    DownloadReply reply = DownloadReply::file(content, request);
    // The length is taken before the body is shortened, so the two agree: 299,990 bytes were due,
    // 299,989 are announced and sent. The reply is consistent in itself and wrong only against the
    // expected size.
    reply.announcedLength = reply.body.size() - 1;
    reply.body.chop(1);
    return reply;
  };
  auto service = makeService();
  const Drained run = drainDownload(*service, timers);
  EXPECT_EQ(run.events.join(u'|'),
            QStringLiteral("started 10/%1|failed: DownloadSizeException: size mismatch: expected=%2, actual=%3")
                .arg(kSize)
                .arg(kSize - 10)
                .arg(kSize - 11));
  EXPECT_EQ(server.requests.size(), 1u);
  // The 10 bytes are neither extended nor deleted, so a later download can still resume from them.
  EXPECT_EQ(readAll(target()), content.left(10));
}

TEST_F(ModelDownloadTest, TheWrongFileIsDeletedWithAClearError) {
  // Of the right length, and of a short length that the server ends by closing the connection
  // without having announced any.
  for (const bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "right length, wrong bytes" : "short, no length announced");
    // The server lives through both rounds, so its record is emptied for the request count below
    // to cover one round.
    server.requests.clear();
    // The short body is the right first half. With no length announced, closing the connection is
    // a normal end of the reply, so the missing 150,000 bytes come to light only when the file is
    // verified.
    const QByteArray wrong = announce ? patternBytes(kSize, 'q') : content.left(kSize / 2);
    server.handler = [&](const DownloadRequest&) {
      DownloadReply reply;
      reply.body = wrong;
      reply.announceLength = announce;
      return reply;
    };
    auto service = makeService();
    const Drained run = drainDownload(*service, timers);
    EXPECT_EQ(run.events.join(u'|'), QStringLiteral("started 0/%1|progress %2/%1|verifying|failed: "
                                                    "DownloadIntegrityException: SHA-256 mismatch")
                                         .arg(kSize)
                                         .arg(wrong.size()));
    EXPECT_EQ(server.requests.size(), 1u);
    // Were the file kept, the short one would be resumed and the wrong bytes would stay at its
    // start.
    EXPECT_FALSE(QFileInfo::exists(target()));
  }
}

TEST_F(ModelDownloadTest, AReplyWithoutALengthThatRunsOnNeverGrowsTheFilePastTheExpectedSize) {
  // The server announces no length and sends 2 MiB past the file. Writing a byte past the
  // expected size fails under the limit, as it would on a disk with no more room.
  struct Case {
    const char* name;
    qint64 partialBytes;  // already on disk: the request asks for the rest
    bool rightBytes;      // the file's own bytes come first
    QString events;
    // Whether the target is still there afterwards: a proven file stays, a mismatched one is
    // deleted.
    bool kept;
  };
  const QString completed = QStringLiteral("progress %1/%1|verifying|completed").arg(kSize);
  const QString mismatch = QStringLiteral("progress %1/%1|verifying|failed: DownloadIntegrityException: SHA-256 mismatch").arg(kSize);
  const Case cases[] = {
      {"fresh, the file then more", 0, true, QStringLiteral("started 0/%1|").arg(kSize) + completed, true},
      {"resumed, the rest then more", 10, true, QStringLiteral("started 10/%1|").arg(kSize) + completed, true},
      {"fresh, other bytes without end", 0, false, QStringLiteral("started 0/%1|").arg(kSize) + mismatch, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the case before would otherwise decide where this one starts.
    QFile::remove(target());
    if (c.partialBytes > 0) placeTarget(content.left(c.partialBytes));
    server.handler = [&](const DownloadRequest& request) {
      DownloadReply reply = DownloadReply::file(c.rightBytes ? content : patternBytes(kSize, 'w'), request);
      // The surplus follows the bytes that were asked for, so a resumed request gets the remaining
      // 299,990 bytes and then the 2 MiB.
      reply.body += patternBytes(2 * 1024 * 1024, 'j');
      reply.announceLength = false;
      return reply;
    };
    auto service = makeService();
    Drained run;
    {
      // The limit ends with this block, so it binds the download but not the files the test places
      // for the next case.
      const FileSizeLimit limit(kSize);
      run = drainDownload(*service, timers);
    }
    EXPECT_EQ(run.events.join(u'|'), c.events);
    EXPECT_EQ(QFileInfo::exists(target()), c.kept);
    if (c.kept) EXPECT_EQ(readAll(target()), content);
  }
}

TEST_F(ModelDownloadTest, ProgressIsReportedPerMebibyteOrPerTwoHundredMilliseconds) {
  // Set before the service is made, which takes its size and digest from here. The length is
  // 3,150,728 bytes: three whole mebibytes and a rest.
  content = patternBytes(3 * 1024 * 1024 + 5000);
  serveFile();
  auto service = makeService();
  // The clock stands still: only whole mebibytes are reported, then the end.
  Drained run = drainDownload(*service, timers);
  QStringList progress = run.events.filter(QStringLiteral("progress"));
  // Pieces need not end on a mebibyte, so reports may overshoot and their number is bounded only
  // from below: two on the way and the final one.
  ASSERT_GE(progress.size(), 3);
  qint64 previous = 0;
  // The last report is left out because it marks the end of the file and may follow the one before
  // by less than a mebibyte.
  for (qsizetype i = 0; i + 1 < progress.size(); ++i) {
    // From "progress 1048576/3150728" the first section keeps what follows the space and the
    // second what precedes the slash, 1048576.
    const qint64 bytes = progress[i].section(u' ', 1).section(u'/', 0, 0).toLongLong();
    EXPECT_GE(bytes - previous, ModelDownloadService::kProgressBytes) << progress.join(u'|').toStdString();
    previous = bytes;
  }
  EXPECT_EQ(progress.last(), QStringLiteral("progress %1/%1").arg(content.size()));

  // With 250 ms passing at each look at the clock, every piece that arrives is reported, each
  // far below a mebibyte.
  QFile::remove(target());
  clock.stepMs = 250;
  run = drainDownload(*service, timers);
  progress = run.events.filter(QStringLiteral("progress"));
  // The mebibyte rule alone allows about four reports for this length, so more than ten can come
  // only from the time rule.
  EXPECT_GT(progress.size(), 10);
  EXPECT_EQ(progress.last(), QStringLiteral("progress %1/%1").arg(content.size()));
  EXPECT_EQ(readAll(target()), content);
}

TEST_F(ModelDownloadTest, TheVerifyStampSparesTheHashUntilTheFileChanges) {
  serveFile();
  auto service = makeService({}, true);
  EXPECT_EQ(drainDownload(*service, timers).events.last(), QStringLiteral("completed"));
  EXPECT_EQ(hashes, 1);
  const QFileInfo info(target());
  // The stamp joins length, modification time in milliseconds and digest, so a change of length or
  // time is enough to void it.
  const QString stamp = QStringLiteral("%1:%2:%3").arg(kSize).arg(info.lastModified().toMSecsSinceEpoch()).arg(sha256Hex(content));
  EXPECT_EQ(stampStore.values, (std::map<QString, QString>{{QStringLiteral("model_verify:") + target(), stamp}}));

  // While the stamp matches: proven without hashing and without the network.
  const size_t requests = server.requests.size();
  EXPECT_EQ(drainDownload(*service, timers).events, QStringList{QStringLiteral("completed")});
  EXPECT_TRUE(awaitTask(service->isDownloaded(true)));
  EXPECT_EQ(hashes, 1);
  EXPECT_EQ(server.requests.size(), requests);

  // Touched: hashed again, and stamped anew.
  const qint64 touchedSeconds = info.lastModified().toSecsSinceEpoch() - 3600;
  // This call sets whole seconds, which is why the new stamp is expected to hold exactly
  // `touchedSeconds * 1000`.
  const utimbuf times{touchedSeconds, touchedSeconds};
  ASSERT_EQ(::utime(QFile::encodeName(target()).constData(), &times), 0);
  EXPECT_TRUE(awaitTask(service->isDownloaded(true)));
  EXPECT_EQ(hashes, 2);
  EXPECT_EQ(stampStore.values.begin()->second, QStringLiteral("%1:%2:%3").arg(kSize).arg(touchedSeconds * 1000).arg(sha256Hex(content)));

  // Rewritten with other bytes of the same length: not proven, and left alone; the length alone
  // still passes.
  writeFile(target(), patternBytes(kSize, 'x'));
  // The modification time was set an hour back above, so this write surely changes it and the old
  // stamp cannot match, even though the length does.
  EXPECT_FALSE(awaitTask(service->isDownloaded(true)));
  EXPECT_EQ(hashes, 3);
  EXPECT_TRUE(QFileInfo::exists(target()));
  // Without proof asked for, only the length counts, so the wrong bytes pass and the number of
  // hashing passes stays at 3.
  EXPECT_TRUE(awaitTask(service->isDownloaded(false)));
  EXPECT_EQ(hashes, 3);

  // A proven file without a stamp gets one.
  writeFile(target(), content);
  stampStore.values.clear();
  EXPECT_EQ(drainDownload(*service, timers).events, QStringList{QStringLiteral("completed")});
  EXPECT_EQ(stampStore.values.size(), 1u);
}

TEST_F(ModelDownloadTest, AFullDiskEndsTheDownloadWithAClearErrorAndKeepsWhatWasWritten) {
  serveFile();
  auto service = makeService();
  Drained run;
  {
    // The write that reaches the limit stores what still fits and the next one fails, so exactly
    // 100,000 bytes remain. The system's text is then "File too large"; a disk that is really full
    // gives another text but takes the same path.
    const FileSizeLimit limit(100'000);
    run = drainDownload(*service, timers);
  }
  EXPECT_EQ(run.events.join(u'|'),
            QStringLiteral("started 0/%1|failed: DownloadFileException: cannot write %2: File too large").arg(kSize).arg(target()));
  // A failed write is not retried, unlike a network failure.
  EXPECT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(readAll(target()), content.left(100'000));

  // With room again, the next download goes on from there.
  run = drainDownload(*service, timers);
  EXPECT_EQ(run.events.join(u'|'), QStringLiteral("started 100000/%1|").arg(kSize) + finalEvents());
  EXPECT_EQ(readAll(target()), content);
}

TEST_F(ModelDownloadTest, AServerThatDoesNotAnswerOrStopsSendingIsGivenUpAndResumed) {
  // The first request gets no reply at all, the second half a body and then silence.
  server.handler = [this](const DownloadRequest& request) {
    DownloadReply reply = DownloadReply::file(content, request);
    // The request being answered is already in the record, so the size is 1 for the first request
    // and 2 for the second.
    if (server.requests.size() == 1) reply.silent = true;
    if (server.requests.size() == 2) {
      reply.sendOnly = 50'000;
      reply.holdOpen = true;
    }
    return reply;
  };
  auto service = makeService();
  // Time moves on only while the wait meant is the one waiting: the next request may be slow to
  // reach the server, and time moved on meanwhile would run out that request's wait for a reply
  // too. The stall check looks again after each interval in which data came, so it is run out
  // until it gives up.
  bool silenceRunOut = false;
  const Drained run = drainDownload(*service, timers, [&] {
    // The request count stays at 1 during the back-off too, so the flag makes sure the 30 s are
    // run out once. The sole pending timer must be the wait for a reply.
    if (!silenceRunOut && server.requests.size() == 1 && timers.pendingCount() == 1 &&
        timers.pendingWithDelay(30'000)) {
      silenceRunOut = true;
      timers.advanceMs(30'000);
    }
    // A file of 50,000 bytes shows that the whole half has been written, so time does not move
    // while data is still on its way. No flag is used here, because the stall check may need
    // several intervals.
    if (server.requests.size() == 2 && QFileInfo(target()).size() == 50'000 && timers.pendingCount() == 1 &&
        timers.pendingWithDelay(60'000)) {
      timers.advanceMs(60'000);
    }
  });
  EXPECT_EQ(run.events.join(u'|'),
            QStringLiteral("started 0/%1|retrying 1/4 after 1000 ms: DownloadNetworkException: no reply within 30000 ms|"
                           "retrying 2/4 after 2000 ms: DownloadNetworkException: no data for 60000 ms|")
                    .arg(kSize) +
                finalEvents());
  // The first attempt brought nothing, so the second again asks for the whole file; the third
  // starts after the 50,000 bytes that arrived.
  EXPECT_EQ(ranges(), (QStringList{QString(), QString(), QStringLiteral("bytes=50000-")}));
  EXPECT_EQ(readAll(target()), content);
}

TEST_F(ModelDownloadTest, ARedirectIsFollowedWithTheSameRange) {
  placeTarget(content.left(10));
  server.handler = [this](const DownloadRequest& request) {
    if (request.target == "/models/test.onnx") {
      DownloadReply reply = DownloadReply::withStatus(302);
      // The location is only a path, so the client has to resolve it against the URL it asked for.
      reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/files/elsewhere.onnx")));
      return reply;
    }
    return DownloadReply::file(content, request);
  };
  auto service = makeService();
  const Drained run = drainDownload(*service, timers);
  // Following the redirect costs no retry and shows no event of its own.
  EXPECT_EQ(run.events.join(u'|'), QStringLiteral("started 10/%1|").arg(kSize) + finalEvents());
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[1].target, QByteArray("/files/elsewhere.onnx"));
  EXPECT_EQ(server.requests[1].range, QByteArray("bytes=10-"));
  EXPECT_EQ(readAll(target()), content);
}

TEST_F(ModelDownloadTest, AListenerThatGoesAwayStopsTheTransferAndTheNextDownloadResumes) {
  server.handler = [this](const DownloadRequest& request) {
    DownloadReply reply = DownloadReply::file(content, request);
    if (request.range.isEmpty()) {
      reply.sendOnly = 20'000;
      // The server keeps the connection open, so a close seen below comes from the dropped
      // download and not from the server.
      reply.holdOpen = true;
    }
    return reply;
  };
  clock.stepMs = 250;  // so that the first piece that arrives is reported
  auto service = makeService();
  // The predicate ends the listening at the first progress event, long before the file is
  // complete.
  Drained run = drainDownload(*service, timers, {},
                              [](const QString& event) { return event.startsWith(QStringLiteral("progress")); });
  ASSERT_TRUE(run.events.last().startsWith(QStringLiteral("progress")));
  // The connection is closed; no timer of the dropped download is left.
  ASSERT_TRUE(pumpUntil([&] { return server.closedConnections >= 1; }));
  EXPECT_EQ(timers.pendingCount(), 0u);
  // What had arrived stays on disk and sets the offset of the next download.
  EXPECT_EQ(QFileInfo(target()).size(), 20'000);

  // The clock stands still again, so that no report on the way breaks the exact event string
  // below.
  clock.stepMs = 0;
  run = drainDownload(*service, timers);
  EXPECT_EQ(run.events.join(u'|'), QStringLiteral("started 20000/%1|").arg(kSize) + finalEvents());
  EXPECT_EQ(readAll(target()), content);
}

TEST(ModelDownloadConfigurationTest, RefusesLocationsAndDigestsThatCannotBeTrusted) {
  const QString digest(64, u'a');
  struct Case {
    const char* name;
    QString digest;
    QString url;
    bool accepted;
  };
  // Plain http passes only for this computer. The ftp row also names this computer, so its scheme
  // alone can be the reason for refusal; the two digest rows use an accepted URL for the same
  // purpose. A digest has to be 64 characters long and in lower case.
  const Case cases[] = {
      {"https anywhere", digest, QStringLiteral("https://models.example.org/m.onnx"), true},
      {"http to this computer", digest, QStringLiteral("http://127.0.0.1:8787/m.onnx"), true},
      {"http to localhost", digest, QStringLiteral("http://localhost:8787/m.onnx"), true},
      {"http to another computer", digest, QStringLiteral("http://models.example.org/m.onnx"), false},
      {"another scheme", digest, QStringLiteral("ftp://127.0.0.1/m.onnx"), false},
      {"upper-case digest", QString(64, u'A'), QStringLiteral("https://models.example.org/m.onnx"), false},
      {"short digest", QString(63, u'a'), QStringLiteral("https://models.example.org/m.onnx"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool accepted = true;
    try {
      // No download is started: the refusal has to come from the constructor.
      ModelDownloadService service(QStringLiteral("/nonexistent"), c.digest, 10, QStringLiteral("m.onnx"), QUrl(c.url));
      EXPECT_EQ(service.targetPath(), QStringLiteral("/nonexistent/m.onnx"));
    } catch (const ModelDownloadConfigurationError&) {
      // Only the configuration error counts as a refusal; an exception of another type leaves the
      // loop and fails the test.
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted);
  }
  // Making a service must leave the disk alone, even when its settings are accepted.
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/nonexistent")));
}

}  // namespace
}  // namespace zentu::testing
