#include "app/widgets/form_field.h"

#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QLabel>
#include <QLineEdit>

namespace zentu {

QLineEdit* makeFormField(QWidget* parent, const char* objectName, const QString& label) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setPlaceholderText(label);
  edit->setAccessibleName(label);
  return edit;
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
