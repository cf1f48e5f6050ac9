// SPDX-License-Identifier: GPL-3.0-or-later
// The smallest Qt Widgets program that shows a window: it prints "[boot] first frame" when its
// window first paints. first_frame_bench starts it the same way as the real program, as the
// floor that the toolkit alone sets (loading Qt, the platform plugin, a window and one paint).

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class Probe final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Zentu"));
    if (_painted) return;
    _painted = true;
    std::fputs("[boot] first frame\n", stdout);
    std::fflush(stdout);
  }

 private:
  bool _painted = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Probe probe;
  probe.resize(1200, 800);
  probe.show();
  return QApplication::exec();
}
