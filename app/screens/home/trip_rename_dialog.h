// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The small dialog that renames a trip: a field with the trip's current name, "Cancel" and
// "Rename". "Rename" stays off while the field holds no name (nothing, or blanks only).

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLineEdit;
class QPushButton;

namespace zentu {

class TripRenameDialog final : public QDialog {
  Q_OBJECT
 public:
  TripRenameDialog(const QString& currentName, QWidget* parent = nullptr);
  // The name typed, as it would be stored; none while the field holds no name.
  std::optional<QString> name() const;
  QLineEdit* field() const { return _field; }
  QPushButton* renameButton() const { return _rename; }

 private:
  QLineEdit* _field;
  QPushButton* _rename;
};

// Asks for the trip's new name over `caller`'s window: the name, or none when the user cancelled.
QCoro::Task<std::optional<QString>> askTripName(QWidget* caller, QString currentName);

}  // namespace zentu
