// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QFont>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

// A theme is applied to the whole application and stays until something undoes it. Undone here
// after every test, also one that failed before its end, so that no test sees the style sheet,
// palette or font of whichever test ran before it (in a shuffled or repeated run, say).
class ApplicationLookRestorer final : public ::testing::EmptyTestEventListener {
 public:
  ApplicationLookRestorer() : _palette(QApplication::palette()), _font(QApplication::font()) {}

  void OnTestEnd(const ::testing::TestInfo&) override {
    qApp->setStyleSheet(QString());
    QApplication::setPalette(_palette);
    QApplication::setFont(_font);
  }

 private:
  const QPalette _palette;
  const QFont _font;
};

}  // namespace

// Screen and widget tests run inside a widget application. Without a display they use the
// offscreen platform, so they run the same on a desktop, under Xvfb and in CI.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ApplicationLookRestorer);
  return RUN_ALL_TESTS();
}
