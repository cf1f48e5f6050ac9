// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fixture folder that a script of tests/fixtures makes on first use and the build names by the
// script's digest, shared by test programs that CTest may run at the same time. Each maker writes
// into a folder of its own beside the target and renames it into place when the script has
// ended, so that no program ever reads a folder another is still making; when two make it at
// once, the first rename wins and the other's folder is dropped.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zentu::testing {

// The folder, holding a manifest.tsv the script writes last; throws when the script fails.
inline QString madeFixtureFolder(const QString& folder, const QString& script) {
  const QString manifest = folder + QStringLiteral("/manifest.tsv");
  if (QFile::exists(manifest)) return folder;
  const QString own = folder + QStringLiteral(".making-") + QString::number(QCoreApplication::applicationPid());
  QDir(own).removeRecursively();
  QProcess make;
  make.start(script, {own});
  if (!make.waitForFinished(900'000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
    QDir(own).removeRecursively();
    throw std::runtime_error(script.toStdString() + " failed: " + make.readAllStandardError().toStdString());
  }
  const auto moveIntoPlace = [&] { return std::rename(QFile::encodeName(own).constData(), QFile::encodeName(folder).constData()) == 0; };
  if (!moveIntoPlace() && !QFile::exists(manifest)) {
    // Neither made by another program nor empty: what an interrupted maker left. Replaced.
    QDir(folder).removeRecursively();
    if (!moveIntoPlace() && !QFile::exists(manifest)) {
      QDir(own).removeRecursively();
      throw std::runtime_error("cannot put the fixture in place at " + folder.toStdString());
    }
  }
  QDir(own).removeRecursively();
  return folder;
}

}  // namespace zentu::testing
