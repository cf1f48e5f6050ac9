// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Starting the program when the user signs in to the desktop, through the freedesktop autostart
// rule: a desktop entry "zentu.desktop" in $XDG_CONFIG_HOME/autostart/ (~/.config when the
// variable is unset or not absolute). Present and not hidden means the program starts at login;
// absent means it does not. The service holds no state: each call looks at the file afresh.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

namespace zentu {

enum class LaunchAtLoginStatus { enabled, disabled, unsupported };

// A failed change of the autostart entry.
class LaunchAtLoginException : public std::runtime_error {
 public:
  explicit LaunchAtLoginException(const QString& message)
      : std::runtime_error(message.toStdString()), _message(message) {}
  const QString& message() const { return _message; }
  QString toString() const { return QStringLiteral("LaunchAtLoginException: ") + _message; }

 private:
  QString _message;
};

class LaunchAtLoginService {
 public:
  virtual ~LaunchAtLoginService() = default;
  // Never throws: a file that cannot be read or is not a desktop entry gives unsupported.
  virtual QCoro::Task<LaunchAtLoginStatus> getStatus() = 0;
  // Writes or removes the entry and gives the new status; throws LaunchAtLoginException.
  virtual QCoro::Task<LaunchAtLoginStatus> setEnabled(bool enabled) = 0;
};

class PlatformLaunchAtLoginService : public LaunchAtLoginService {
 public:
  static inline const QString kEntryName = QStringLiteral("zentu.desktop");
  // Larger entries are not ours: read as unsupported.
  static constexpr qint64 kMaxEntryBytes = 4096;

  // `configHome`: the folder holding "autostart"; `programPath`: the running program, resolved.
  PlatformLaunchAtLoginService(QString configHome, QString programPath);

  // $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative.
  static QString defaultConfigHome();
  // The running program as the entry names it: programPathFor() of its executable and $PATH.
  static QString defaultProgramPath();
  // The name under which `program` is on the command path: the first `pathFolders` entry (an
  // absolute folder) whose "zentu" is a link to the very same file, e.g. /usr/bin/zentu for the
  // package's /usr/lib/zentu/zentu; else `program` with its links resolved. The entry then keeps
  // the public name, never the package's private layout.
  static QString programPathFor(const QString& program, const QStringList& pathFolders);

  QString entryPath() const;
  // The desktop entry written for `programPath`. Throws LaunchAtLoginException for a path that
  // a desktop entry cannot carry (control characters).
  static QByteArray entryText(const QString& programPath);

  QCoro::Task<LaunchAtLoginStatus> getStatus() override;
  QCoro::Task<LaunchAtLoginStatus> setEnabled(bool enabled) override;

 private:
  QString _configHome;
  QString _programPath;
};

}  // namespace zentu
