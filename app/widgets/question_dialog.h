#pragma once

// The short questions of the account and cloud sections: a title, a text, and buttons that each
// give one answer. Texts are shown as they stand (names of devices and tokens come from outside).

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace zentu {

struct QuestionButton {
  QString text;
  enum class Kind { text, filled, filledError } kind = Kind::text;
  // What pressing it answers; none closes without an answer.
  std::optional<int> answer;
  QString objectName;
};

struct Question {
  QString objectName;
  QString title;
  QString text;
  std::vector<QuestionButton> buttons;
  bool closesOnOutsideClick = true;
};

// Shows the question over `caller`'s window and waits: the pressed button's answer, or none.
QCoro::Task<std::optional<int>> ask(QWidget* caller, Question question);

// Two buttons, "cancel" answering no and "confirm" yes; true only for yes.
QCoro::Task<bool> askYesNo(QWidget* caller, QString objectName, QString title, QString text, QString cancelText,
                           QString confirmText, bool destructive = false);

}  // namespace zentu
