#pragma once

// The two questions before the account is deleted. The first lists what will be lost and cannot
// be confirmed during its first three seconds, so that a hurried double click cannot get past
// it; the second asks for the word DELETE typed exactly. Neither closes on a click outside.

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QLineEdit;
class QPushButton;

namespace zentu {

class Timer;
class TimerSource;

class DeleteScopeDialog final : public QDialog {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Delete your Zentu account?");
  static inline const QString kWaiting = QStringLiteral("Wait…");
  static inline const QString kArmed = QStringLiteral("Delete everything");
  static constexpr qint64 kHoldMs = 3'000;

  // `timers` must outlive the dialog.
  DeleteScopeDialog(TimerSource& timers, QWidget* parent = nullptr);
  ~DeleteScopeDialog() override;

  bool armed() const { return _armed; }
  QPushButton* confirmButton() const { return _confirm; }

 protected:
  void done(int result) override;

 private:
  void _arm();

  QPushButton* _confirm;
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

// Each shows its dialog over `caller`'s window and waits: true only when the user confirmed.
QCoro::Task<bool> askDeleteScope(QWidget* caller, TimerSource& timers);
QCoro::Task<bool> askTypedDeleteConfirmation(QWidget* caller);

}  // namespace zentu
