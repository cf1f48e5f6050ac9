// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the current terms have been accepted. An acceptance of another terms version (an
// older one) does not count, so raising the version asks every user again.

#include <QObject>
#include <QString>

namespace zentu {

class DatabaseService;

class TermsAcceptanceState : public QObject {
  Q_OBJECT

 public:
  // The version the store records on acceptance.
  static inline const QString kCurrentTermsVersion = QStringLiteral("2.4");

  // Reads the stored version once.
  explicit TermsAcceptanceState(DatabaseService& database, QObject* parent = nullptr);

  bool accepted() const { return _accepted; }
  // Records the acceptance with its time and notifies; does nothing once accepted.
  void accept();

 Q_SIGNALS:
  void changed();

 private:
  DatabaseService& _database;
  bool _accepted = false;
};

}  // namespace zentu
