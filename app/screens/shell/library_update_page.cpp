// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/library_update_page.h"

#include "app/utils/style_roles.h"
#include "app/widgets/busy_spinner.h"
#include "app/widgets/plain_text.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace zentu {
namespace {

// Builds the page put up while the library is made or updated: a spinner, a title and a text in
// one centred column. The two text functions choose their wording from the same LibraryWork value,
// and makeLibraryUpdatePage passes its argument to both, so title and text can't disagree.
constexpr int kSpinnerSide = 32;

}  // namespace

QString libraryUpdateTitle(LibraryWork work) {
  if (work == LibraryWork::firstOpen) return QStringLiteral("Preparing your library\u2026");
  return QStringLiteral("Updating your library\u2026");
}

QString libraryUpdateText(LibraryWork work) {
  // Two short lines rather than a wrapped paragraph: a centred label's height follows its lines.
  if (work == LibraryWork::firstOpen) return QStringLiteral("This happens once, when a library is made.");
  return QStringLiteral("Your photos are safe.\nThis happens once after an update, and takes a little longer for a "
                        "large library.");
}

QWidget* makeLibraryUpdatePage(LibraryWork work, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("libraryUpdatePage"));
  // A child widget paints no background of its own by default, so without this whatever lies under
  // the page would show through.
  page->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  // This stretch and the equal one after the text share the spare height, which keeps the column
  // in the middle.
  column->addStretch();
  column->addWidget(new BusySpinner(kSpinnerSide, page), 0, Qt::AlignHCenter);
  QLabel* title = plainLabel(libraryUpdateTitle(work), page);
  title->setProperty(style::kTextStyle, style::kHeadlineSmall);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title, 0, Qt::AlignHCenter);
  QLabel* text = plainLabel(libraryUpdateText(work), page);
  text->setAlignment(Qt::AlignHCenter);
  text->setProperty(style::kTone, style::kToneMuted);
  column->addWidget(text, 0, Qt::AlignHCenter);
  column->addStretch();
  return page;
}

}  // namespace zentu
