// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The short questions the screens ask before a step the user may not mean: a title, a text, and
// buttons that each give one answer. Texts are shown as they stand (names of devices, folders and
// tokens come from outside).

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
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

// `ask`, or a stand-in that answers without a window.
using Asker = std::function<QCoro::Task<std::optional<int>>(QWidget* caller, Question question)>;

// The answer of the "confirm" button of a yes/no question.
inline constexpr int kYesAnswer = 1;

// Two buttons, "cancel" (questionCancel) answering 0 and "confirm" (questionConfirm) kYesAnswer.
Question yesNoQuestion(QString objectName, QString title, QString text, QString cancelText, QString confirmText,
                       bool destructive = false);

// Asks the yes/no question; true only for yes.
QCoro::Task<bool> askYesNo(QWidget* caller, QString objectName, QString title, QString text, QString cancelText,
                           QString confirmText, bool destructive = false);

}  // namespace zentu
