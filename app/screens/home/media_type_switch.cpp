// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/media_type_switch.h"

#include "app/widgets/glyph_icon.h"
#include "app/utils/style_roles.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace zentu {
namespace {

// `value` is what chosen() reports and segment() compares, `place` sets the styling property for
// the button's position, and `name` becomes its object name. The array's order is the order on
// screen.
struct Segment {
  const char* value;
  const char* text;
  const char* place;
  const char* name;
};

constexpr Segment kSegments[] = {
    {"all", "All", style::kSegmentFirst, "homeMediaTypeAll"},
    {"photos", "Photos", style::kSegmentMiddle, "homeMediaTypePhotos"},
    {"videos", "Videos", style::kSegmentLast, "homeMediaTypeVideos"},
};

}  // namespace

MediaTypeSwitch::MediaTypeSwitch(QWidget* parent) : QWidget(parent), _group(new QButtonGroup(this)) {
  setObjectName(QStringLiteral("homeMediaTypeSwitch"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Checking one button unchecks the one before it, and a click can't uncheck the checked one, so
  // a choice remains once the constructor has made the first.
  _group->setExclusive(true);
  for (const Segment& segment : kSegments) {
    auto* button = new QPushButton(QString::fromLatin1(segment.text), this);
    button->setObjectName(QString::fromLatin1(segment.name));
    // The button carries its own value: segment(), value() and the click handler read it back from
    // this property, so no separate map has to be kept in step.
    button->setProperty("value", QString::fromLatin1(segment.value));
    button->setProperty(style::kKind, style::kOutlined);
    button->setProperty(style::kSegment, segment.place);
    button->setCheckable(true);
    const QString value = QString::fromLatin1(segment.value);
    if (value == QLatin1String("photos")) button->setIcon(glyphIcon(Glyph::image, false, QPalette::ButtonText));
    if (value == QLatin1String("videos")) button->setIcon(glyphIcon(Glyph::play, false, QPalette::ButtonText));
    _group->addButton(button);
    row->addWidget(button);
  }
  // Compact, for the top bar: narrower sides than a standalone button's, and with their outline
  // as high as the filled buttons beside them.
  setStyleSheet(QStringLiteral("QPushButton { padding: 0px 12px; min-height: 38px; max-height: 38px; }"));
  // Must follow the loop: segment() searches the group's buttons and returns null while there are
  // none.
  segment(QStringLiteral("all"))->setChecked(true);
  // buttonClicked comes from clicks and not from setChecked(), which keeps setValue() silent. A
  // click on the segment already checked is reported too.
  connect(_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
    emit chosen(button->property("value").toString());
  });
}

void MediaTypeSwitch::setValue(const QString& value) {
  // A value that no segment has leaves the present choice as it is.
  if (QPushButton* button = segment(value)) button->setChecked(true);
}

QString MediaTypeSwitch::value() const {
  QAbstractButton* checked = _group->checkedButton();
  return checked != nullptr ? checked->property("value").toString() : QStringLiteral("all");
}

QPushButton* MediaTypeSwitch::segment(const QString& value) const {
  for (QAbstractButton* button : _group->buttons()) {
    if (button->property("value").toString() == value) return static_cast<QPushButton*>(button);
  }
  return nullptr;
}

}  // namespace zentu
