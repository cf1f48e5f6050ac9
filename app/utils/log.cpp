#include "app/utils/log.h"

#include <cstdio>

namespace zentu {
namespace {

void writeLine(std::FILE* stream, const QString& tag, const QString& message) {
  const QByteArray line = ('[' + tag + "] " + message + '\n').toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
  std::fflush(stream);
}

}  // namespace

void logInfo(const QString& tag, const QString& message) { writeLine(stdout, tag, message); }
void logError(const QString& tag, const QString& message) { writeLine(stderr, tag, message); }

}  // namespace zentu
