#include <QApplication>

#include <gtest/gtest.h>

// Screen and widget tests run inside a widget application. Without a display they use the
// offscreen platform, so they run the same on a desktop, under Xvfb and in CI.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
