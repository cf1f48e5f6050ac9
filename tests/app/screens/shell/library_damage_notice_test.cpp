// SPDX-License-Identifier: GPL-3.0-or-later
// The messages about the library file: over the window without blocking it, the path as it is.

#include "app/screens/shell/library_damage_notice.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(LibraryDamageNoticeTest, ShowsThePathAsPlainTextWithoutBlockingTheWindow) {
  QWidget window;
  window.show();
  // A folder name may hold anything, markup included.
  const QString path = QStringLiteral("/home/ana/<b>Fotos</b> & more/zentu-app/zentu.db");
  QPointer<QMessageBox> box = showLibraryDamageNotice(&window, path);
  ASSERT_FALSE(box.isNull());
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_TRUE(box->text().contains(path));
  EXPECT_EQ(box->text(), libraryDamageText(path));
  box->close();
}

TEST(LibraryDamageNoticeTest, TheNewerVersionsLibraryIsToldTheSameWay) {
  QWidget window;
  window.show();
  QPointer<QMessageBox> box = showNewerLibraryNotice(&window);
  ASSERT_FALSE(box.isNull());
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(box->text(), newerLibraryText());
  box->close();
}

}  // namespace
}  // namespace zentu
