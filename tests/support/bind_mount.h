// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A bind mount for the length of a test, where the machine allows one: as root, or in a mount
// namespace of the test's own (tests/support/in_mount_namespace.sh). Elsewhere it says why not,
// for the test to skip with that reason.

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace zentu::testing {

class BindMount {
 public:
  BindMount(const QString& source, const QString& target) : _target(QFile::encodeName(target)) {
    if (::mount(QFile::encodeName(source).constData(), _target.constData(), nullptr, MS_BIND, nullptr) == 0) {
      _mounted = true;
    } else {
      _refusal = QStringLiteral("this machine refuses a bind mount here (%1); run as root or through "
                                "tests/support/in_mount_namespace.sh")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
  }
  ~BindMount() {
    if (_mounted) ::umount2(_target.constData(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool mounted() const { return _mounted; }
  const QString& refusal() const { return _refusal; }

 private:
  QByteArray _target;
  bool _mounted = false;
  QString _refusal;
};

}  // namespace zentu::testing
