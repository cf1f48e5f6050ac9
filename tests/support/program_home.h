// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A home of folders of its own for a real start of the program (data, configuration, cache, an
// owner-only runtime folder), and the environment that points the program there and at no
// display, session bus or keyring of the machine's.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace zentu::testing {

struct ProgramHome {
  QTemporaryDir root;
  QString path(const QString& relative) const { return QDir(root.path()).filePath(relative); }
  QString appFolder() const { return path(QStringLiteral("data/zentu-app")); }
  QString library() const { return path(QStringLiteral("data/zentu-app/zentu.db")); }

  ProgramHome() {
    for (const char* folder : {"home", "data/zentu-app", "config", "cache", "run"}) {
      QDir().mkpath(path(QString::fromLatin1(folder)));
    }
    QFile::setPermissions(path(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    e.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    e.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
      e.remove(QString::fromLatin1(name));
    }
    return e;
  }
};

}  // namespace zentu::testing
