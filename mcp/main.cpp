// SPDX-License-Identifier: GPL-3.0-or-later
// zentu_mcp: the local MCP server. An AI assistant on this computer starts it and speaks the
// Model Context Protocol with it over standard input and output; it answers from the user's
// Zentu library, on this computer only. Standard output carries protocol messages alone; what
// the program has to say otherwise goes to standard error.

#include "app/services/inference/inference_worker.h"
#include "app/services/inference/model_files.h"
#include "app/services/inference/onnx_session.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/timer_source.h"
#include "host/program_command_line.h"
#include "mcp/library_access.h"
#include "mcp/library_tools.h"
#include "mcp/mcp_session.h"
#include "mcp/model_query_encoder.h"
#include "mcp/stdio_transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <unistd.h>

using namespace zentu;

int main(int argc, char** argv) {
  // Before anything is made: asking for the usage or the version touches nothing.
  host::ProgramCommandLine commandLine(
      QStringLiteral("zentu_mcp"),
      QStringLiteral("The local MCP server: answers an AI assistant on this computer from the Zentu library,\n"
                     "over standard input and output (the Model Context Protocol)."),
      QStringLiteral(ZENTU_VERSION_TEXT));
  // The program that receives "show in Zentu" links; tests give a stand-in that records them.
  const QCommandLineOption zentuProgramOption(
      QStringLiteral("zentu-program"),
      QStringLiteral("The program that opens \"show in Zentu\" links (by default the zentu this one came with)."),
      QStringLiteral("program"));
  commandLine.addOption(zentuProgramOption);
  if (const std::optional<int> exitCode = commandLine.settle(argc, argv)) return *exitCode;

  // Before any thread starts: the inference runtime reads it when it loads (see onnx_session.h).
  ::setenv(kRefuseTelemetryVariable, "1", 1);
  QCoreApplication application(argc, argv);

  // The program's tree: this file is <zentu's folder>/mcp/bin/zentu_mcp.
  const QDir programFolder(QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath() +
                           QStringLiteral("/../.."));
  const QString zentuProgram = commandLine.isSet(zentuProgramOption)
                                   ? commandLine.value(zentuProgramOption)
                                   : programFolder.absoluteFilePath(QStringLiteral("zentu"));
  const QString assetsFolder = programFolder.absoluteFilePath(QStringLiteral("data/assets"));

  const AppFolders folders = AppFolders::standard();
  SystemClock clock;
  QtTimerSource timers;
  LiveWorkerCounts workerCounts;
  WorkerEnvironment workers;
  workers.liveCounts = &workerCounts;
  workers.timers = &timers;
  TextEncoderProcess encoders(std::move(workers));

  mcp::QueryModel textModel = mcp::modelQueryEncoder(
      QDir(folders.modelsFolder()).filePath(model_files::textEncoder().fileName), assetsFolder, encoders);
  mcp::LibraryAccess library(folders.databasePath(), folders.thumbnailsFolder(), clock, timers,
                             std::move(textModel.encode), std::move(textModel.start));
  mcp::LibraryTools tools(library, [zentuProgram](const QString& link) {
    // The program hands the link to its running instance, or starts with it.
    return QFileInfo(zentuProgram).isExecutable() && QProcess::startDetached(zentuProgram, {link});
  });
  mcp::McpSession session(
      tools,
      [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
      },
      ZENTU_VERSION_TEXT);
  // A client may close its side as soon as it has written: the calls under way still answer.
  bool inputEnded = false;
  session.setOnIdle([&inputEnded] {
    if (inputEnded) QCoreApplication::quit();
  });
  mcp::StdioReader reader(&application, STDIN_FILENO,
                          {[&session](const std::string& line) { session.handleLine(line); },
                           [&session] { session.rejectOversizedLine(); },
                           [&inputEnded, &session] {
                             inputEnded = true;
                             if (session.inFlight() == 0) QCoreApplication::quit();
                           }});
  return application.exec();
}
