// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/platform_launch_at_login_service.h"

#include "app/utils/checked_file_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace zentu {
namespace {

// Turns starting at login on and off through one small desktop entry file. Enabling renders the
// entry from the program path held by the object and writes it out; the status query parses the
// file back and looks at just two keys, Exec and Hidden. The static helpers work out a
// configuration folder and a program path that can be handed to the constructor. A failed change
// is thrown with the prefix below, while a failed read becomes a status value.
const QString kFailurePrefix = QStringLiteral("Autostart entry update failed: ");

// The Exec key's quoting: inside double quotes, ", `, $ and \ take a backslash; then the value's
// own escape doubles every backslash, and % (a field code) is written twice.
QString quotedExecArgument(const QString& path) {
  QString quoted;
  for (const QChar c : path) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
  // Has to follow the loop, so that the backslashes added there are doubled too: /opt/a$b%c comes
  // out as "/opt/a\\$b%%c", and a backslash in the path ends up as four.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return quoted;
}

// The value of `key` in the [Desktop Entry] group, none when absent.
std::optional<QString> entryValue(const QString& text, const QString& key) {
  bool inGroup = false;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Each group header sets the flag afresh, so an Exec under another group, such as a desktop
      // action, is not taken for the entry's own.
      inGroup = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // The first match wins and only the first '=' splits, so "Exec=a=b" gives "a=b". A key with
    // nothing after the '=' gives an empty string, which still counts as present.
    if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
  }
  return std::nullopt;
}

}  // namespace

PlatformLaunchAtLoginService::PlatformLaunchAtLoginService(QString configHome, QString programPath)
    : _configHome(std::move(configHome)), _programPath(std::move(programPath)) {}

QString PlatformLaunchAtLoginService::defaultConfigHome() {
  const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment)) return fromEnvironment;
  return QDir::homePath() + QStringLiteral("/.config");
}

QString PlatformLaunchAtLoginService::defaultProgramPath() {
  return programPathFor(QCoreApplication::applicationFilePath(),
                        qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts));
}

QString PlatformLaunchAtLoginService::programPathFor(const QString& program, const QStringList& pathFolders) {
  const QString resolvedProgram = QFileInfo(program).canonicalFilePath();
  // Qt gives an empty canonical path for a file that does not exist. Without this return, a
  // missing candidate below would compare equal, empty to empty.
  if (resolvedProgram.isEmpty()) return program;
  for (const QString& folder : pathFolders) {
    if (!QDir::isAbsolutePath(folder)) continue;
    const QString candidate = QDir(folder).filePath(QStringLiteral("zentu"));
    // Links are resolved for the comparison only; cleanPath tidies the text without following
    // them, so the returned path keeps the link's name.
    if (QFileInfo(candidate).canonicalFilePath() == resolvedProgram) return QDir::cleanPath(candidate);
  }
  return resolvedProgram;
}

QString PlatformLaunchAtLoginService::entryPath() const {
  return _configHome + QStringLiteral("/autostart/") + kEntryName;
}

QByteArray PlatformLaunchAtLoginService::entryText(const QString& programPath) {
  for (const QChar c : programPath) {
    // A line break in the path would end the Exec line and let the rest be read as further keys.
    if (c.category() == QChar::Other_Control) {
      throw LaunchAtLoginException(kFailurePrefix +
                                   QStringLiteral("the program's path holds a character an autostart entry cannot carry"));
    }
  }
  // With a single arg() call the inserted path is not searched for markers, so a "%%" from the
  // quoting stays as it is.
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Zentu\n"
                           "Comment=Open Zentu when you sign in\n"
                           "Exec=%1\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(quotedExecArgument(programPath));
  return text.toUtf8();
}

QCoro::Task<LaunchAtLoginStatus> PlatformLaunchAtLoginService::getStatus() {
  const QFileInfo info(entryPath());
  // exists() follows links, so a dangling link needs the second test; it then fails isFile() and
  // is reported as unsupported.
  if (!info.exists() && !info.isSymLink()) co_return LaunchAtLoginStatus::disabled;
  if (!info.isFile() || info.size() > kMaxEntryBytes) co_return LaunchAtLoginStatus::unsupported;
  QFile file(info.filePath());
  if (!file.open(QIODevice::ReadOnly)) co_return LaunchAtLoginStatus::unsupported;
  // Asks for one byte past the limit, so a file that grew after the size check is still noticed.
  const QByteArray bytes = file.read(kMaxEntryBytes + 1);
  if (bytes.size() > kMaxEntryBytes) co_return LaunchAtLoginStatus::unsupported;
  const QString text = QString::fromUtf8(bytes);
  if (!entryValue(text, QStringLiteral("Exec")).has_value()) co_return LaunchAtLoginStatus::unsupported;
  // The autostart rule's way of turning an entry off without removing it; the path in Exec is
  // not compared with the running program.
  const auto hidden = entryValue(text, QStringLiteral("Hidden"));
  if (hidden && hidden->compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
    co_return LaunchAtLoginStatus::disabled;
  }
  co_return LaunchAtLoginStatus::enabled;
}

QCoro::Task<LaunchAtLoginStatus> PlatformLaunchAtLoginService::setEnabled(bool enabled) {
  const QString path = entryPath();
  if (enabled) {
    // Built before anything touches the disk, so a refused path leaves folder and file as they
    // were. The text has no Hidden line, so enabling also replaces an entry that was hidden.
    const QByteArray text = entryText(_programPath);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) throw LaunchAtLoginException(kFailurePrefix + QStringLiteral("cannot create ") + folder);
    if (const auto failure = writeFileWhole(path, text)) throw LaunchAtLoginException(kFailurePrefix + *failure);
    co_return LaunchAtLoginStatus::enabled;
  }
  const QFileInfo info(path);
  // Nothing to remove counts as success; a dangling link goes on and is removed itself.
  if (!info.exists() && !info.isSymLink()) co_return LaunchAtLoginStatus::disabled;
  if (info.isDir()) throw LaunchAtLoginException(kFailurePrefix + path + QStringLiteral(" is a folder"));
  QFile file(path);
  if (!file.remove()) throw LaunchAtLoginException(kFailurePrefix + QStringLiteral("cannot remove ") + path +
                                                   QStringLiteral(": ") + file.errorString());
  co_return LaunchAtLoginStatus::disabled;
}

}  // namespace zentu
