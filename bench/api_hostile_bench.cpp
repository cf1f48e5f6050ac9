// SPDX-License-Identifier: GPL-3.0-or-later
// What a hostile cloud server costs the client: each case runs one client call against a server on
// 127.0.0.1 (on a thread of its own) in a child process of its own, and prints the call's outcome,
// its wall time, the child's peak resident memory above what it held before the call (VmHWM reset
// through /proc/self/clear_refs), and how many body bytes the server got into the socket.
//
// Cases:
//   nesting            a 200 OK people reply of 200,000 nested arrays (~400 KB)
//   many-members       a 200 OK people reply of one object with 80,000 members (~880 KB)
//   size-announced     a sign-in reply announcing 2 GiB (Content-Length), streamed as read
//   size-chunked       a sign-in reply with an endless chunked body, as fast as loopback goes
//   size-chunked-embed an embeddings reply with an endless chunked body, as fast as loopback goes
//   size-chunked-paced the same at about 130 Mbit/s (16 KiB a millisecond)
//   size-unframed      an embeddings reply with an endless body of no stated length, at full speed
//   header-lines       a sign-in reply whose header lines never end, at full speed
//   header-line        a sign-in reply with one header line that never ends, at full speed
//   slow-drip          a status reply of 16 KB sent a byte every 10 ms, with a 2 s time limit
//
// Usage: api_hostile_bench [CASE...]   (no case: all of them). Rerun after any change to the
// client's transport or JSON reading; a child that crashes is reported with its signal.

#include "app/services/cloud/api_service.h"
#include "app/utils/api_exception.h"
#include "app/utils/timer_source.h"
#include "bench/support/process_memory.h"
#include "support/await_task.h"
#include "app/services/cloud/api_stream_server.h"  // tests/app/services/cloud

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

using zentu::ApiService;
using zentu::ApiTiming;
using zentu::testing::StreamServer;
using zentu::bench::resetPeak;
using zentu::bench::statusKiB;

constexpr qint64 kMiB = 1024 * 1024;

struct Case {
  StreamServer::Plan plan;
  ApiTiming timing;
  std::function<QCoro::Task<void>(ApiService&)> call;
};

template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
  co_await std::move(task);
}

std::map<std::string, Case> cases() {
  std::map<std::string, Case> all;
  const auto people = [](ApiService& api) { return discard(api.getCloudPeople()); };
  const auto signIn = [](ApiService& api) {
    return discard(api.login(QStringLiteral("ana@example.org"), QStringLiteral("pw")));
  };
  const auto embed = [](ApiService& api) { return discard(api.embed({QByteArray("\xff\xd8\xff")})); };

  Case nesting;
  nesting.plan.kind = StreamServer::Kind::whole;
  nesting.plan.body = "{\"persons\":" + QByteArray(200'000, '[') + QByteArray(200'000, ']') + "}";
  nesting.call = people;
  all["nesting"] = nesting;

  Case members;
  members.plan.kind = StreamServer::Kind::whole;
  QByteArray object = "{\"persons\":[]";
  for (int i = 0; i < 80'000; ++i) object += ",\"m" + QByteArray::number(i).rightJustified(5, '0') + "\":0";
  members.plan.body = object + "}";
  members.call = people;
  all["many-members"] = members;

  Case announced;
  announced.plan.kind = StreamServer::Kind::fixed;
  announced.plan.announced = 2048 * kMiB;
  announced.plan.sendLimit = 2048 * kMiB;
  announced.call = signIn;
  all["size-announced"] = announced;

  Case chunked;
  chunked.plan.kind = StreamServer::Kind::chunked;
  chunked.plan.sendLimit = 2048 * kMiB;
  chunked.call = signIn;
  all["size-chunked"] = chunked;

  Case chunkedEmbed = chunked;
  chunkedEmbed.call = embed;
  all["size-chunked-embed"] = chunkedEmbed;

  Case paced = chunkedEmbed;
  paced.plan.bytesPerMs = 16 * 1024;
  all["size-chunked-paced"] = paced;

  Case unframed = chunkedEmbed;
  unframed.plan.kind = StreamServer::Kind::unframed;
  all["size-unframed"] = unframed;

  Case headerLines = chunked;
  headerLines.plan.kind = StreamServer::Kind::endlessHeaderLines;
  all["header-lines"] = headerLines;

  Case headerLine = chunked;
  headerLine.plan.kind = StreamServer::Kind::endlessHeaderLine;
  all["header-line"] = headerLine;

  Case drip;
  drip.plan.kind = StreamServer::Kind::drip;
  drip.plan.body = QByteArray(R"({"cloud_enabled":true,"cloud_photos":0})") + QByteArray(16 * 1024, ' ');
  drip.plan.dripIntervalMs = 10;
  drip.timing.requestTimeoutMs = 2'000;
  drip.call = [](ApiService& api) { return discard(api.getCloudStatus()); };
  all["slow-drip"] = drip;
  return all;
}

// The child: one case, one line "outcome<TAB>ms<TAB>peak KiB above the start<TAB>server bytes".
int runCase(const std::string& name) {
  const auto all = cases();
  const auto found = all.find(name);
  if (found == all.end()) return 2;
  const Case& c = found->second;
  StreamServer server(c.plan);
  ApiService api(server.baseUrl(), []() -> QCoro::Task<std::optional<QString>> {
    co_return std::optional<QString>(QStringLiteral("bench-token"));
  }, nullptr, c.timing);
  const bool reset = resetPeak();
  const qint64 before = statusKiB(reset ? "VmHWM:" : "VmRSS:");
  QElapsedTimer clock;
  clock.start();
  QString outcome = QStringLiteral("ok");
  try {
    zentu::testing::awaitTask(c.call(api));
  } catch (const zentu::ApiException& error) {
    outcome = error.toString();
  } catch (const std::exception& error) {
    outcome = QStringLiteral("failed: ") + QString::fromUtf8(error.what());
  }
  const qint64 ms = clock.elapsed();
  const qint64 peak = statusKiB("VmHWM:");
  std::printf("%s\t%lld\t%lld\t%lld\n", outcome.left(90).toUtf8().constData(), static_cast<long long>(ms),
              static_cast<long long>(peak - before), static_cast<long long>(server.bodyBytesSent()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() == 3 && arguments[1] == QStringLiteral("--case")) return runCase(arguments[2].toStdString());

  QStringList names;
  for (const auto& [name, c] : cases()) names << QString::fromStdString(name);
  if (arguments.size() > 1) names = arguments.mid(1);
  std::printf("%-20s %9s %14s %14s  %s\n", "case", "time ms", "peak +MiB", "server MiB", "outcome");
  for (const QString& name : names) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(application.applicationFilePath(), {QStringLiteral("--case"), name});
    child.waitForFinished(600'000);
    if (child.exitStatus() == QProcess::CrashExit) {
      std::printf("%-20s %9s %14s %14s  crashed (%s)\n", name.toUtf8().constData(), "-", "-", "-",
                  child.errorString().toUtf8().constData());
      continue;
    }
    // The figures are the child's last line; the client's own log lines come before it.
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\n').last().split('\t');
    if (fields.size() != 4) {
      std::printf("%-20s exited with %d and no figures\n", name.toUtf8().constData(), child.exitCode());
      continue;
    }
    std::printf("%-20s %9lld %14.1f %14.1f  %s\n", name.toUtf8().constData(), fields[1].toLongLong(),
                static_cast<double>(fields[2].toLongLong()) / 1024.0,
                static_cast<double>(fields[3].toLongLong()) / static_cast<double>(kMiB), fields[0].constData());
  }
  return 0;
}
