// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/question_dialog.h"

#include "app/utils/style_roles.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/plain_text.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace zentu {

// Builds a modal dialog from a Question and suspends the calling coroutine until it closes. A
// pressed button writes its answer into a shared optional and then accepts or rejects the dialog;
// once runDialog returns, that value is handed on only if it reports true. askYesNo sits on top:
// it has yesNoQuestion fill in the two buttons, awaits ask and reduces the result to a bool, so
// cancelling and closing without an answer both come out false.
QCoro::Task<std::optional<int>> ask(QWidget* caller, Question question) {
  auto* dialog = new QDialog(dialogHost(caller));
  dialog->setObjectName(question.objectName);
  dialog->setWindowTitle(question.title);
  dialog->setModal(true);
  dialog->setMinimumWidth(420);
  dialog->setMaximumWidth(560);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->setSpacing(16);
  QLabel* title = plainLabel(question.title, dialog);
  title->setObjectName(QStringLiteral("questionTitle"));
  title->setProperty(style::kTextStyle, style::kHeadlineSmall);
  title->setWordWrap(true);
  layout->addWidget(title);
  QLabel* text = plainLabel(question.text, dialog);
  text->setObjectName(QStringLiteral("questionText"));
  text->setProperty(style::kTextStyle, style::kBodyMedium);
  text->setWordWrap(true);
  layout->addWidget(text);

  // Shared by the button handlers and this coroutine, so it can still be read after the dialog and
  // its connections are gone. It starts empty, which means no answer.
  auto answer = std::make_shared<std::optional<int>>();
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  for (const QuestionButton& spec : question.buttons) {
    auto* button = new QPushButton(spec.text, dialog);
    button->setObjectName(spec.objectName);
    // A push button in a QDialog is auto-default unless told otherwise, and Enter would then press
    // one the user had not chosen.
    button->setAutoDefault(false);
    button->setProperty(style::kKind, spec.kind == QuestionButton::Kind::text ? style::kText : style::kFilled);
    // An error button is a filled one with another tone, so it needs both properties.
    if (spec.kind == QuestionButton::Kind::filledError) button->setProperty(style::kTone, style::kToneError);
    // The answer is copied into the handler because spec refers to the loop's element. It has to
    // be stored before the dialog closes, since closing is what lets the waiting coroutine go on
    // and read it.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, answer, value = spec.answer] {
      *answer = value;
      // Tests whether there is an answer, not its number: an answer of 0, as "cancel" gives, still
      // accepts the dialog.
      if (value) {
        dialog->accept();
      } else {
        dialog->reject();
      }
    });
    actions->addWidget(button);
  }
  layout->addLayout(actions);
  // runDialog sizes it to its texts in the font their style gives them.
  const bool answered =
      co_await runDialog(dialog, question.closesOnOutsideClick ? OutsideClick::closes : OutsideClick::ignored);
  co_return answered ? *answer : std::nullopt;
}

Question yesNoQuestion(QString objectName, QString title, QString text, QString cancelText, QString confirmText,
                       bool destructive) {
  // The buttons are laid out in the order of this list, cancel before confirm.
  return Question{
      .objectName = std::move(objectName),
      .title = std::move(title),
      .text = std::move(text),
      .buttons = {QuestionButton{.text = std::move(cancelText), .kind = QuestionButton::Kind::text, .answer = 0,
                                 .objectName = QStringLiteral("questionCancel")},
                  QuestionButton{.text = std::move(confirmText),
                                 .kind = destructive ? QuestionButton::Kind::filledError : QuestionButton::Kind::filled,
                                 .answer = kYesAnswer,
                                 .objectName = QStringLiteral("questionConfirm")}},
      .closesOnOutsideClick = true,
  };
}

QCoro::Task<bool> askYesNo(QWidget* caller, QString objectName, QString title, QString text, QString cancelText,
                           QString confirmText, bool destructive) {
  Question question = yesNoQuestion(std::move(objectName), std::move(title), std::move(text), std::move(cancelText),
                                    std::move(confirmText), destructive);
  const std::optional<int> answer = co_await ask(caller, std::move(question));
  // An empty optional compares unequal to any number, so no answer gives false just as 0 does.
  co_return answer == kYesAnswer;
}

}  // namespace zentu
