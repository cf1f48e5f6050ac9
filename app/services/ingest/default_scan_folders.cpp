// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/default_scan_folders.h"

#include <QFileInfo>

namespace zentu {
namespace {

constexpr bool kRunningOnMacOS =
#ifdef Q_OS_MACOS
    true;
#else
    false;
#endif
constexpr bool kRunningOnWindows =
#ifdef Q_OS_WIN
    true;
#else
    false;
#endif
constexpr bool kRunningOnLinux =
#ifdef Q_OS_LINUX
    true;
#else
    false;
#endif

QString joined(const QString& home, std::initializer_list<const char*> names) {
  QString path = home;
  for (const char* name : names) {
    if (!path.endsWith(u'/')) path += u'/';
    path += QLatin1String(name);
  }
  return path;
}

}  // namespace

std::optional<QString> homeDirectory(const QProcessEnvironment& environment) {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const QString value = environment.value(QLatin1String(name));
    if (!value.isEmpty()) return value;
  }
  return std::nullopt;
}

QStringList defaultScanFolderPaths(const DefaultScanFolderOptions& options) {
  const std::optional<QString> home = options.home ? options.home : homeDirectory();
  if (!home || home->isEmpty()) return {};
  if (options.isMacOS.value_or(kRunningOnMacOS)) {
    return {joined(*home, {"Pictures"}), joined(*home, {"Desktop"}), joined(*home, {"Downloads"})};
  }
  if (options.isWindows.value_or(kRunningOnWindows)) {
    return {joined(*home, {"Pictures"}), joined(*home, {"OneDrive", "Pictures"}), joined(*home, {"Desktop"}),
            joined(*home, {"Downloads"})};
  }
  if (options.isLinux.value_or(kRunningOnLinux)) {
    return {joined(*home, {"Pictures"}), joined(*home, {"Desktop"}), joined(*home, {"Downloads"})};
  }
  return {};
}

QCoro::Task<QStringList> defaultScanFolderCandidates(DefaultScanFolderOptions options,
                                                     std::function<bool(const QString&)> exists,
                                                     std::function<std::optional<QString>(const QString&)> resolveSymlinks) {
  if (!exists) exists = [](const QString& path) { return QFileInfo(path).isDir(); };
  if (!resolveSymlinks) {
    resolveSymlinks = [](const QString& path) -> std::optional<QString> {
      const QString canonical = QFileInfo(path).canonicalFilePath();
      if (canonical.isEmpty()) return std::nullopt;
      return canonical;
    };
  }
  QStringList candidates;
  for (const QString& path : defaultScanFolderPaths(options)) {
    if (!exists(path)) continue;
    candidates.append(resolveSymlinks(path).value_or(path));
  }
  co_return candidates;
}

}  // namespace zentu
