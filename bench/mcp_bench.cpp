// SPDX-License-Identifier: GPL-3.0-or-later
// zentu_mcp over a library of 100,000 items: start-up to the first answer (initialize), the first
// search (which comes while the search index and the text model load from initialize, and is
// answered from the rows alone when they are not ready within a moment), how long after the start
// the full search is there, then plain-language searches one after another, request written to
// answer read: the first round in a fresh program (cold) and the later ones (warm). Next to them,
// the reference measured in the same run: the same searches through the same tools in this
// process, without the program, its pipes or the protocol, the first of them waiting for the
// whole index and model as every first search did before.
//   mcp_bench [--made] [items (default 100000)] [folder (the library is made there once and kept)]
// The library is the tests' (4-value vectors, the tiny text model), or with --made one as a long
// settled library holds it (bench/support/synthetic_library.h: 768-value vectors, places, faces,
// trips, the configure-time text model), searched with the whole-program bench's queries.

#include "app/services/inference/inference_worker.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/timer_source.h"
#include "mcp/library_access.h"
#include "mcp/library_tools.h"
#include "mcp/model_query_encoder.h"
#include "bench/support/synthetic_library.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace zentu;
using Json = nlohmann::json;

namespace {

const std::vector<std::string> kTestQueries{"sunny beach",        "photos from 2019", "Alice in Lisbon",
                                        "videos of the sea",  "beach last summer", "Lisbon trip",
                                        "pictures of Alice",  "sunset in July",    "photos from 2018 in Portugal",
                                        "a sunny day"};
const std::vector<std::string> kMadeQueries{"sunny beach",          "photos from 2019",  "Person 2 in Town 5",
                                            "videos of the sea",    "beach last summer", "trip to Town 7",
                                            "pictures of Person 4", "sunset in July",    "photos from 2018 in Portugal",
                                            "a dog in the park"};
constexpr int kRounds = 3;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(program, arguments);
  return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One request through the program's pipes; the answer line, parsed.
Json roundTrip(QProcess& server, const Json& request) {
  server.write(QByteArray::fromStdString(request.dump() + "\n"));
  while (!server.canReadLine()) {
    if (!server.waitForReadyRead(60'000)) return Json{{"error", "no answer"}};
  }
  return Json::parse(server.readLine().toStdString());
}

Json searchRequest(int id, const std::string& query) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
              {"params", {{"name", "search_photos"}, {"arguments", {{"query", query}}}}}};
}

// An answer from the rows alone, given while the pictures' part loads.
bool partial(const Json& answer) {
  const Json* content = nullptr;
  if (answer.contains("result") && answer["result"].contains("structuredContent")) {
    content = &answer["result"]["structuredContent"];
  }
  return content != nullptr && content->contains("note");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const bool madeLibrary = argc > 1 && std::string(argv[1]) == "--made";
  const int at = madeLibrary ? 2 : 1;
  const int items = argc > at ? std::atoi(argv[at]) : 100'000;
  QTemporaryDir temporary;
  const QString home = argc > at + 1 ? QString::fromLocal8Bit(argv[at + 1]) : temporary.path();
  const std::vector<std::string>& kQueries = madeLibrary ? kMadeQueries : kTestQueries;
  // The data folder (XDG_DATA_HOME) the program finds its library in.
  const QString dataHome = madeLibrary ? home + QStringLiteral("/data") : home;
  const QString models = home + QStringLiteral("/zentu-app/models");
  const QString made = home + QStringLiteral("/made-%1").arg(items);
  if (QFileInfo::exists(made)) {
    std::printf("the library of %d items kept in %s\n", items, home.toUtf8().constData());
  } else if (madeLibrary) {
    std::printf("making a library of %d items as a settled library holds them...\n", items);
    QDir().mkpath(home + QStringLiteral("/photos"));
    bench::synthetic_library::make(bench::synthetic_library::Layout{home + QStringLiteral("/photos"), home + QStringLiteral("/shared"),
                                                      dataHome, QStringLiteral(ZENTU_TEXT_MODEL_FILE), items, 500},
                            [](const std::string& message) {
                              std::fprintf(stderr, "mcp_bench: %s\n", message.c_str());
                              std::exit(1);
                            });
    QFile(made).open(QIODevice::WriteOnly);
  } else {
    std::printf("making a library of %d items...\n", items);
    if (!run(QStringLiteral(ZENTU_MCP_LIBRARY_MAKER), {home, QString::number(items)})) return 1;
    if (!run(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ZENTU_ONNX_MODELS_SCRIPT), models})) return 1;
    QDir(models).rename(QStringLiteral("text_encoder.onnx"), QStringLiteral("textual_model.onnx"));
    QFile(made).open(QIODevice::WriteOnly);
  }

  QProcess server;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
  server.setProcessEnvironment(environment);
  server.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer clock;
  clock.start();
  server.start(QStringLiteral(ZENTU_MCP_PROGRAM), {QStringLiteral("--zentu-program"), QStringLiteral("/bin/true")});
  const Json initialized = roundTrip(server, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                                 {"params", {{"protocolVersion", "2025-11-25"}}}});
  const double startupMs = clock.nsecsElapsed() / 1e6;
  clock.restart();
  const Json first = roundTrip(server, searchRequest(2, kQueries[0]));
  const double firstSearchMs = clock.nsecsElapsed() / 1e6;
  if (!initialized.contains("result") || !first.contains("result") || first["result"].value("isError", true)) {
    std::fprintf(stderr, "the server did not answer: %s\n", first.dump().substr(0, 400).c_str());
    return 1;
  }
  const bool firstPartial = partial(first);
  // The full search: asked again until the pictures' part answers too.
  double fullAfterMs = startupMs + firstSearchMs;
  for (int id = 3; firstPartial && id < 10'000; ++id) {
    const Json again = roundTrip(server, searchRequest(id, kQueries[0]));
    fullAfterMs = startupMs + clock.nsecsElapsed() / 1e6;
    if (!partial(again)) break;
  }

  std::vector<double> throughProgram;
  std::vector<double> cold;
  std::map<std::string, std::vector<double>> byQuery;
  int id = 10;
  std::size_t results = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& query : kQueries) {
      clock.restart();
      const Json answer = roundTrip(server, searchRequest(++id, query));
      throughProgram.push_back(clock.nsecsElapsed() / 1e6);
      if (round == 0) cold.push_back(throughProgram.back());
      byQuery[query].push_back(throughProgram.back());
      if (answer["result"].value("isError", true)) std::fprintf(stderr, "%s failed: %s\n", query.c_str(), answer.dump().substr(0, 300).c_str());
      results += answer["result"]["structuredContent"].value("count", 0);
    }
  }
  server.closeWriteChannel();
  server.waitForFinished(30'000);

  // The reference: the same tools in this process.
  const AppFolders folders(dataHome);
  SystemClock systemClock;
  QtTimerSource timers;
  LiveWorkerCounts counts;
  WorkerEnvironment workers;
  workers.liveCounts = &counts;
  workers.timers = &timers;
  TextEncoderProcess encoders(std::move(workers));
  mcp::QueryModel textModel = mcp::modelQueryEncoder(QDir(folders.modelsFolder()).filePath(QStringLiteral("textual_model.onnx")),
                                                     QStringLiteral(ZENTU_ASSETS_FOLDER), encoders);
  mcp::LibraryAccess library(folders.databasePath(), folders.thumbnailsFolder(), systemClock, timers,
                             std::move(textModel.encode), std::move(textModel.start));
  mcp::LibraryTools tools(library, {});
  clock.restart();
  testing::awaitTask(library.open()->searchCoordinator());
  testing::awaitTask(tools.call("search_photos", Json{{"query", kQueries[0]}}, true));
  const double inProcessFirstMs = clock.nsecsElapsed() / 1e6;
  std::vector<double> inProcess;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& query : kQueries) {
      clock.restart();
      testing::awaitTask(tools.call("search_photos", Json{{"query", query}}, true));
      inProcess.push_back(clock.nsecsElapsed() / 1e6);
    }
  }

  const std::vector<double> warm(throughProgram.begin() + static_cast<std::ptrdiff_t>(cold.size()), throughProgram.end());
  std::printf("zentu_mcp over %d items (%zu searches, %zu results in all)\n", items, throughProgram.size(), results);
  std::printf("  start-up to the first answer (initialize): %.1f ms (goal under 1000 ms)\n", startupMs);
  std::printf("  first search: %.1f ms, %s (goal under 300 ms); reference, the first search in process after "
              "the whole index and model: %.1f ms\n",
              firstSearchMs, firstPartial ? "from the rows alone while the pictures load" : "the full search",
              inProcessFirstMs);
  std::printf("  the full search there %.1f ms after the start\n", fullAfterMs);
  std::printf("  search through zentu_mcp: median %.1f ms, worst %.1f ms; first round (cold) worst %.1f ms, later "
              "rounds (warm) worst %.1f ms (goal: worst under 150 ms)\n",
              median(throughProgram), worst(throughProgram), worst(cold), worst(warm));
  std::printf("  reference, the same tools in process: median %.1f ms, worst %.1f ms\n", median(inProcess), worst(inProcess));
  std::printf("  each search through zentu_mcp, median and worst of %d:\n", kRounds);
  for (const std::string& query : kQueries) {
    std::printf("    %-30s %7.1f ms %7.1f ms\n", query.c_str(), median(byQuery[query]), worst(byQuery[query]));
  }
  return 0;
}
