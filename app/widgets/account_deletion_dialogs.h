// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two questions before the account is deleted. The first lists what will be lost, offers to
// remove the library on this computer too (not by default) and cannot be confirmed during its
// first three seconds, so that a hurried double click cannot get past it; the second asks for the
// word DELETE typed exactly. Neither closes on a click outside.

#include "app/services/cloud/account_deletion.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zentu {

class Timer;
class TimerSource;

class DeleteScopeDialog final : public QDialog {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Delete your account?");
  static inline const QString kWaiting = QStringLiteral("Wait…");
  static inline const QString kArmed = QStringLiteral("Delete account");
  static inline const QString kRemoveLibrary = QStringLiteral("Also remove the library on this computer");
  static inline const QString kFilesNeverTouched =
      QStringLiteral("Your photo and video files themselves are never touched. Removing the library deletes only "
                     "its index and its data: thumbnails, search data, people, trips and settings.");
  static constexpr qint64 kHoldMs = 3'000;

  // `timers` must outlive the dialog.
  DeleteScopeDialog(TimerSource& timers, QWidget* parent = nullptr);
  ~DeleteScopeDialog() override;

  bool armed() const { return _armed; }
  QPushButton* confirmButton() const { return _confirm; }
  QCheckBox* removeLibraryBox() const { return _removeLibrary; }
  LibraryOnThisComputer libraryChoice() const;

 protected:
  void done(int result) override;

 private:
  void _arm();

  QPushButton* _confirm;
  QCheckBox* _removeLibrary;
  std::unique_ptr<Timer> _hold;
  bool _armed = false;
};

class TypedDeleteConfirmationDialog final : public QDialog {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Type DELETE to confirm");
  static inline const QString kWord = QStringLiteral("DELETE");

  explicit TypedDeleteConfirmationDialog(QWidget* parent = nullptr);

  QLineEdit* field() const { return _field; }
  QPushButton* confirmButton() const { return _confirm; }

 private:
  QLineEdit* _field;
  QPushButton* _confirm;
};

// Each shows its dialog over `caller`'s window and waits. The first answers what becomes of the
// library on this computer, none when the user cancelled; the second true only when confirmed.
QCoro::Task<std::optional<LibraryOnThisComputer>> askDeleteScope(QWidget* caller, TimerSource& timers);
QCoro::Task<bool> askTypedDeleteConfirmation(QWidget* caller);

}  // namespace zentu
