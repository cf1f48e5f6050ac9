// SPDX-License-Identifier: GPL-3.0-or-later
// Draws a sample of every style the theme offers, in light and dark, into PNG files, for looking
// at the theme with one's own eyes (fonts differ between machines, so this is not a test).
//
//   zentu-theme-gallery <installed assets folder> <output folder>

#include "app/screens/shell/help_screen.h"
#include "app/utils/text_document_loader.h"
#include "app/utils/zentu_theme.h"
#include "app/utils/style_roles.h"
#include "app/widgets/zentu_logo.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using namespace zentu;

// The look is chosen through dynamic properties on the label, not by setting fonts or colours
// here. Without a tone the tone property stays unset, rather than being set to an empty value. The
// label has no parent yet; the layout that takes it gives it one.
QLabel* text(const QString& content, const char* textStyle, const char* tone = nullptr) {
  auto* label = new QLabel(content);
  label->setProperty(style::kTextStyle, textStyle);
  if (tone != nullptr) label->setProperty(style::kTone, tone);
  return label;
}

// Builds one page with the type samples in the left column and the controls in the right. The page
// is returned without a parent, so the caller has to delete it, and that deletes everything placed
// on it, the menu included. Nothing here depends on light or dark: the theme applied to the
// application before the call decides that.
QWidget* gallery(const BrandAssets& brand) {
  auto* page = new QWidget;
  page->setAutoFillBackground(true);
  auto* grid = new QHBoxLayout(page);
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setSpacing(32);

  // This layout is filled before it belongs to the page; its labels become children of the page
  // when it is added to the grid below.
  auto* type = new QVBoxLayout;
  const char* styles[] = {style::kDisplaySmall, style::kHeadlineLarge, style::kHeadlineMedium, style::kHeadlineSmall,
                          style::kTitleLarge,   style::kTitleMedium,   style::kTitleSmall,     style::kBodyLarge,
                          style::kBodyMedium,   style::kBodySmall,     style::kLabelLarge,     style::kLabelMedium,
                          style::kLabelSmall};
  // Each sample spells out its own style name, so a line in the picture can be traced back to its
  // constant; the added words bring in capitals and digits.
  for (const char* name : styles) type->addWidget(text(QString::fromLatin1(name) + QStringLiteral(" Photos 2019"), name));
  type->addWidget(text(QStringLiteral("muted tone"), style::kBodyMedium, style::kToneMuted));
  type->addWidget(text(QStringLiteral("primary tone"), style::kBodyMedium, style::kTonePrimary));
  type->addWidget(text(QStringLiteral("tertiary tone"), style::kBodyMedium, style::kToneTertiary));
  type->addWidget(text(QStringLiteral("error tone"), style::kBodyMedium, style::kToneError));
  type->addStretch(1);
  grid->addLayout(type);

  auto* controls = new QVBoxLayout;
  controls->setSpacing(12);
  auto* marks = new QHBoxLayout;
  auto* stacked = new QVBoxLayout;
  stacked->addWidget(new ZentuSymbol(brand));
  stacked->addWidget(new ZentuWordmarkText(brand));
  marks->addLayout(stacked);
  marks->addWidget(new ZentuWordmark(brand, 36));
  marks->addWidget(new ZentuWordmark(brand, 44));
  marks->addStretch(1);
  controls->addLayout(marks);
  // Two rows of the same four kinds, the first enabled and the second disabled, so each kind can
  // be compared with its disabled look right below it.
  for (bool enabled : {true, false}) {
    auto* row = new QHBoxLayout;
    for (const char* kind : {style::kFilled, style::kTonal, style::kOutlined, style::kText}) {
      auto* button = new QPushButton(QString::fromLatin1(kind));
      button->setProperty(style::kKind, kind);
      button->setEnabled(enabled);
      row->addWidget(button);
    }
    row->addStretch(1);
    controls->addLayout(row);
  }
  auto* card = new QFrame;
  card->setProperty(style::kSurface, style::kCard);
  // Giving the frame to the layout's constructor installs the layout at once, so what is added to
  // it becomes a child of the card and is drawn on the card's surface.
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(16, 16, 16, 16);
  cardLayout->addWidget(text(QStringLiteral("A card"), style::kTitleMedium));
  cardLayout->addWidget(text(QStringLiteral("Body text on a card, with a muted second line."), style::kBodyMedium));
  cardLayout->addWidget(text(QStringLiteral("12 photos · 3 videos"), style::kBodySmall, style::kToneMuted));
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  cardLayout->addWidget(divider);
  auto* cardButtons = new QHBoxLayout;
  cardButtons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setProperty(style::kKind, style::kText);
  auto* ok = new QPushButton(QStringLiteral("Continue"));
  ok->setProperty(style::kKind, style::kFilled);
  cardButtons->addWidget(cancel);
  cardButtons->addWidget(ok);
  cardLayout->addLayout(cardButtons);
  controls->addWidget(card);

  auto* surfaces = new QHBoxLayout;
  // Each surface is labelled with its own name in the same text style, which also shows whether
  // text stays readable on that background.
  for (const char* surface : {style::kContainerLow, style::kContainer, style::kContainerHigh, style::kContainerHighest,
                              style::kPrimaryContainer, style::kSecondaryContainer, style::kTertiaryContainer,
                              style::kErrorContainer, style::kSuccessContainer}) {
    auto* frame = new QFrame;
    frame->setProperty(style::kSurface, surface);
    auto* l = new QVBoxLayout(frame);
    l->addWidget(text(QString::fromLatin1(surface), style::kLabelMedium));
    surfaces->addWidget(frame);
  }
  controls->addLayout(surfaces);

  // The placeholder shows only while a field is empty, so one field is left empty and a second is
  // filled to show both looks.
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(QStringLiteral("Search your photos"));
  controls->addWidget(edit);
  auto* filledEdit = new QLineEdit(QStringLiteral("beach at sunset"));
  controls->addWidget(filledEdit);
  auto* checks = new QHBoxLayout;
  auto* on = new QCheckBox(QStringLiteral("Checked"));
  on->setChecked(true);
  checks->addWidget(on);
  checks->addWidget(new QCheckBox(QStringLiteral("Unchecked")));
  // Radio buttons under one parent exclude each other by default, so this pair shows one checked
  // and one unchecked.
  auto* radio = new QRadioButton(QStringLiteral("Radio"));
  radio->setChecked(true);
  checks->addWidget(radio);
  checks->addWidget(new QRadioButton(QStringLiteral("Other")));
  checks->addStretch(1);
  controls->addLayout(checks);
  auto* progress = new QProgressBar;
  // The default range is 0 to 100, so 40 fills two fifths of the bar.
  progress->setValue(40);
  controls->addWidget(progress);

  auto* scroll = new QScrollArea;
  scroll->setFixedHeight(80);
  // The blank lines make the label taller than the 80 pixels of the scroll area, so that a
  // vertical scroll bar appears.
  auto* tall = new QLabel(QStringLiteral("Scrolling\n\n\n\n\n\n\n\n\nend"));
  scroll->setWidget(tall);
  controls->addWidget(scroll);

  auto* menu = new QMenu;
  menu->addAction(QStringLiteral("Open"));
  menu->addAction(QStringLiteral("Show in folder"));
  menu->addSeparator();
  menu->addAction(QStringLiteral("Remove"))->setEnabled(false);
  // The menu is in no layout and is not returned; main finds it among the page's children by this
  // name, so the two strings must stay the same.
  menu->setObjectName(QStringLiteral("galleryMenu"));
  // The window flag is passed again because setParent without flags would turn the menu into an
  // ordinary child embedded in the page. As a popup it stays a window of its own, yet is still
  // deleted with the page.
  menu->setParent(page, Qt::Popup);
  controls->addStretch(1);
  // The stretch factor gives spare width to the controls, while the type column keeps to the width
  // it needs.
  grid->addLayout(controls, 1);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the QApplication, which loads its platform plugin while it is constructed.
  // Offscreen lets the program run without a display; a platform already set in the environment is
  // kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Checked after the QApplication is made, since that removes the options Qt itself understands
  // from argc and argv; what is left is the program name and the two folders.
  if (argc < 3) {
    QTextStream(stderr) << "usage: zentu-theme-gallery <assets folder> <output folder>\n";
    return 2;
  }
  const QString assets = QString::fromLocal8Bit(argv[1]);
  const QDir out(QString::fromLocal8Bit(argv[2]));
  // A missing font does not stop the run: the pictures are then drawn in the default font, and the
  // line printed next says so.
  const bool font = ZentuTheme::loadFonts(QDir(assets).filePath(QStringLiteral("fonts")));
  QTextStream(stdout) << "Work Sans " << (font ? "loaded" : "missing, default font") << "\n";
  // Each pass writes four pictures: the page, its menu, and the help screen as first shown and
  // with its sections open. Two themes make eight files, told apart by the name's ending.
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    const QString name = brightness == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
    ZentuTheme::apply(application, brightness);
    // The page is built anew for each theme, after the theme is applied, so no widget carries over
    // from the light pass to the dark one.
    QWidget* page = gallery(BrandAssets{assets});
    page->resize(1100, 860);
    page->show();
    // No event loop runs in this program, so pending events, such as layout and show events, are
    // handled here before the picture is taken.
    QApplication::processEvents();
    page->grab().save(out.filePath(QStringLiteral("zentu-theme-%1.png").arg(name)));
    // The menu is a separate window and so is not in the page's picture; it gets one of its own.
    // Unlike exec, popup returns at once instead of waiting for a choice.
    auto* menu = page->findChild<QMenu*>(QStringLiteral("galleryMenu"));
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    menu->grab().save(out.filePath(QStringLiteral("zentu-menu-%1.png").arg(name)));
    menu->hide();
    delete page;

    HelpScreen help(defaultTextDocumentLoader(assets), {});
    help.finishBuilding();
    help.setAutoFillBackground(true);
    help.resize(760, 1000);
    help.show();
    QApplication::processEvents();
    help.grab().save(out.filePath(QStringLiteral("zentu-help-%1.png").arg(name)));
    // Every section open, to see the guide's Markdown on the cards.
    for (QToolButton* header : help.findChildren<QToolButton*>(QStringLiteral("helpSectionHeader"))) {
      // A click toggles a checkable header, so one that is already open is left alone; clicking it
      // would close it.
      if (!header->isChecked()) header->click();
    }
    // A grab holds only what fits in the widget, so the window grows from 1000 to 3000 pixels in
    // height to give the opened sections room.
    help.resize(760, 3000);
    QApplication::processEvents();
    help.grab().save(out.filePath(QStringLiteral("zentu-help-open-%1.png").arg(name)));
  }
  QTextStream(stdout) << "written to " << out.absolutePath() << "\n";
  return 0;
}
