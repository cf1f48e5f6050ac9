#include "app/widgets/styled_label.h"

#include "app/widgets/style_roles.h"

#include <QLabel>

namespace zentu {

QLabel* makeLabel(const QString& text, const char* textStyle, QWidget* parent, const char* tone) {
  auto* label = new QLabel(text, parent);
  label->setProperty(style::kTextStyle, QString::fromLatin1(textStyle));
  if (tone) label->setProperty(style::kTone, QString::fromLatin1(tone));
  return label;
}

}  // namespace zentu
