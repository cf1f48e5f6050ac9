// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/form_field.h"

#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

namespace zentu {

namespace {

// Keeps a field's label shown while the field is: a screen hides the fields a mode does not use.
class FollowsField final : public QObject {
 public:
  FollowsField(QLabel* label, QWidget* field) : QObject(label), _label(label) { field->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShowToParent) _label->show();
    if (event->type() == QEvent::HideToParent) _label->hide();
    return QObject::eventFilter(watched, event);
  }

 private:
  QLabel* _label;
};

}  // namespace

FormField makeFormField(QWidget* parent, const char* objectName, const QString& label, const QString& hint) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setPlaceholderText(hint);
  edit->setAccessibleName(label);
  QLabel* name = plainLabel(label, parent);
  name->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Label"));
  name->setProperty(style::kTextStyle, style::kBodySmall);
  name->setBuddy(edit);
  // A little more room above the label than under it: it reads as the field's, not the last one's.
  name->setContentsMargins(0, 4, 0, 0);
  new FollowsField(name, edit);
  return FormField{name, edit};
}

QLabel* makeFieldError(QWidget* parent, const char* objectName) {
  QLabel* label = plainLabel(QString(), parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setProperty(style::kTextStyle, style::kBodySmall);
  label->setProperty(style::kTone, style::kToneError);
  label->hide();
  return label;
}

QLabel* makeFieldHint(QWidget* parent, const char* objectName, const QString& text) {
  QLabel* label = plainLabel(text, parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setProperty(style::kTextStyle, style::kBodySmall);
  label->setProperty(style::kTone, style::kToneMuted);
  return label;
}

void showFieldError(QLabel* line, const std::optional<QString>& error) {
  line->setText(error.value_or(QString()));
  line->setVisible(error.has_value());
}

}  // namespace zentu
