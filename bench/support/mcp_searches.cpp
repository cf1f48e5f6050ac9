// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/mcp_searches.h"

#include "bench/support/process_memory.h"

#include <QElapsedTimer>
#include <QProcess>

#include <nlohmann/json.hpp>

namespace zentu::bench {
namespace {

using Json = nlohmann::json;

// Starts one server process, exchanges newline-ended JSON messages with it over its input and
// output, and stops it again. One request is open at a time, so a clock restarted just before a
// round trip measures the whole exchange. The searches run only if the first answer holds a
// result; otherwise their times keep the values they start with. Peak memory is read while the
// process has not yet been told to end, because the figure goes with it.
constexpr int kAnswerLimitMs = 120'000;

// The limit holds for each wait for more bytes, not for the whole answer. A time-out, an ended
// server or bad JSON comes back as an object without "result", so callers count a failure and no
// exception is thrown.
Json roundTrip(QProcess& server, const Json& request) {
  // dump() without an indent escapes line breaks inside strings, so a request is one line and the
  // added newline ends it.
  server.write(QByteArray::fromStdString(request.dump() + "\n"));
  while (!server.canReadLine()) {
    if (!server.waitForReadyRead(kAnswerLimitMs)) return Json{{"error", "no answer"}};
  }
  const Json answer = Json::parse(server.readLine().toStdString(), nullptr, false);
  return answer.is_discarded() ? Json{{"error", "an answer that is not JSON"}} : answer;
}

Json searchRequest(int id, const std::string& query) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", "search_photos"}, {"arguments", {{"query", query}}}}}};
}

// A result without isError counts as failed, because the default given to value() is true.
bool failed(const Json& answer) {
  return !answer.contains("result") || !answer["result"].is_object() || answer["result"].value("isError", true);
}

}  // namespace

McpSearches searchThroughMcp(const std::string& program, const std::vector<std::string>& environment,
                             const std::vector<std::string>& queries, int rounds) {
  McpSearches searches;
  QProcess server;
  QProcessEnvironment processEnvironment;
  for (const std::string& entry : environment) {
    // Only the first equals sign splits an entry: "A=b=c" sets A to "b=c".
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    processEnvironment.insert(QString::fromStdString(entry.substr(0, equals)),
                              QString::fromStdString(entry.substr(equals + 1)));
  }
  server.setProcessEnvironment(processEnvironment);
  server.setProcessChannelMode(QProcess::SeparateChannels);
  server.setStandardErrorFile(QProcess::nullDevice());
  QElapsedTimer clock;
  clock.start();
  server.start(QString::fromStdString(program), {QStringLiteral("--zentu-program"), QStringLiteral("/bin/true")});
  const auto note = [&](const Json& answer, const std::string& query) {
    if (!failed(answer)) return;
    if (searches.failures++ == 0) searches.firstFailure = query + ": " + answer.dump().substr(0, 300);
  };
  const Json initialized = roundTrip(server, Json{{"jsonrpc", "2.0"},
                                                  {"id", 1},
                                                  {"method", "initialize"},
                                                  {"params", {{"protocolVersion", "2025-11-25"}}}});
  searches.startupMs = clock.nsecsElapsed() / 1e6;
  if (!initialized.contains("result")) {
    searches.failures = 1;
    searches.firstFailure = "initialize: " + initialized.dump().substr(0, 300);
  } else {
    clock.restart();
    // `queries` must not be empty, since front() of an empty vector is undefined.
    const Json first = roundTrip(server, searchRequest(2, queries.front()));
    searches.firstSearchMs = clock.nsecsElapsed() / 1e6;
    note(first, queries.front());
    int id = 10;
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& query : queries) {
        clock.restart();
        const Json answer = roundTrip(server, searchRequest(++id, query));
        searches.searchMs.push_back(clock.nsecsElapsed() / 1e6);
        note(answer, query);
      }
    }
  }
  searches.peakMiB = peakResidentMiB(static_cast<pid_t>(server.processId()));
  // Closing the input gives the server an end of file to stop at; one still running after 30
  // seconds is killed.
  server.closeWriteChannel();
  if (!server.waitForFinished(30'000)) {
    server.kill();
    server.waitForFinished(10'000);
  }
  return searches;
}

}  // namespace zentu::bench
