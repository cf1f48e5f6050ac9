// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/log.h"

#include "shared/log_text.h"

#include <cstdio>

namespace zentu {
namespace {

void writeLine(std::FILE* stream, const QString& tag, const QString& message) {
  // Messages carry outside text (file names, links, server answers): escaped, so that none of it
  // can make a line of its own or reach the terminal as a command.
  std::string line = escapeForLog(('[' + tag + "] " + message).toStdString());
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void logInfo(const QString& tag, const QString& message) { writeLine(stdout, tag, message); }
void logError(const QString& tag, const QString& message) { writeLine(stderr, tag, message); }

}  // namespace zentu
