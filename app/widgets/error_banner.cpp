#include "app/widgets/error_banner.h"

#include "app/utils/style_roles.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>

namespace zentu {

ErrorBanner::ErrorBanner(QWidget* parent) : QFrame(parent) {
  setProperty(style::kSurface, style::kErrorContainer);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(12);
  row->addWidget(new GlyphLabel(Glyph::errorOutline, 20, QPalette::WindowText, this), 0, Qt::AlignTop);
  _text = plainLabel(QString(), this);
  _text->setObjectName(QStringLiteral("errorBannerText"));
  _text->setProperty(style::kTextStyle, style::kBodyMedium);
  _text->setWordWrap(true);
  row->addWidget(_text, 1);
}

void ErrorBanner::setText(const QString& text) { _text->setText(text); }
QString ErrorBanner::text() const { return _text->text(); }

}  // namespace zentu
