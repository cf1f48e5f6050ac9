// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/window_placement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace zentu::host {

namespace {

// Turns a window's placement into one line of text and back, fits it onto a present screen, and
// keeps it in the first of several files that can be written. Saving runs through placementText
// and writeFile; loading parses each path's text with placementFromText and keeps the newest
// result. The load does not call placementOnScreens, so a caller has to fit what it gets.
constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A line of five numbers is far shorter; anything longer is not ours.
constexpr qint64 kMaxFileSize = 256;

// mkpath also succeeds for a folder that exists, so its permissions are set again at each save.
// Parents made on the way keep the default ones.
bool ensureOwnerFolder(const QString& path) {
  if (!QDir().mkpath(path)) return false;
  return QFile::setPermissions(path, kOwnerFolder);
}

// QSaveFile writes beside the target and replaces it only in commit, so a failure at an earlier
// step leaves the old file whole.
bool writeFile(const QString& path, const QByteArray& content) {
  if (!ensureOwnerFolder(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // On the temporary file, before anything is written to it.
  if (!file.setPermissions(kOwnerFile)) return false;
  if (file.write(content) != content.size()) return false;
  return file.commit();
}

}  // namespace

QString placementText(const WindowPlacement& placement) {
  const QRect& g = placement.geometry;
  return QStringLiteral("%1 %2 %3 %4 %5")
      .arg(g.x())
      .arg(g.y())
      .arg(g.width())
      .arg(g.height())
      .arg(placement.maximized ? 1 : 0);
}

std::optional<WindowPlacement> placementFromText(const QString& text) {
  // Empty words are kept, so two spaces in a row make a sixth word and the text is refused.
  const QStringList words = text.trimmed().split(QLatin1Char(' '));
  if (words.size() != 5) return std::nullopt;
  int numbers[5] = {};
  for (int i = 0; i < 5; ++i) {
    bool ok = false;
    numbers[i] = words[i].toInt(&ok);
    if (!ok) return std::nullopt;
  }
  if (numbers[2] <= 0 || numbers[3] <= 0 || (numbers[4] != 0 && numbers[4] != 1)) return std::nullopt;
  return WindowPlacement{QRect(numbers[0], numbers[1], numbers[2], numbers[3]), numbers[4] == 1};
}

std::optional<WindowPlacement> placementOnScreens(const WindowPlacement& placement, const QList<QRect>& screens) {
  const QPoint middle = placement.geometry.center();
  const auto screen = std::find_if(screens.begin(), screens.end(), [&](const QRect& s) { return s.contains(middle); });
  if (screen == screens.end()) return std::nullopt;
  // The size is cut first: a window wider than the screen would give clamp an upper bound below
  // its lower one, which is undefined.
  QRect fitted(placement.geometry.topLeft(),
               placement.geometry.size().boundedTo(screen->size()));
  // QRect's right() is left + width - 1, hence the + 1. On a 1920 wide screen at 0, a window 800
  // wide at x 1500 moves to 1919 - 800 + 1 = 1120.
  fitted.moveLeft(std::clamp(fitted.left(), screen->left(), screen->right() - fitted.width() + 1));
  fitted.moveTop(std::clamp(fitted.top(), screen->top(), screen->bottom() - fitted.height() + 1));
  return WindowPlacement{fitted, placement.maximized};
}

WindowPlacementFiles WindowPlacementFiles::standard(const QString& configHome, const QString& dataHome) {
  return WindowPlacementFiles({configHome + QStringLiteral("/zentu/window-placement"),
                               dataHome + QStringLiteral("/zentu-app/window-placement")});
}

std::optional<WindowPlacement> WindowPlacementFiles::load() const {
  // The newest: a later file is written only while an earlier one cannot be, and that earlier
  // one may still hold an older placement.
  std::optional<WindowPlacement> newest;
  QDateTime newestTime;
  for (const QString& path : _paths) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    // On equal times the earlier path wins. A file that does not parse leaves newestTime alone, so
    // it cannot hide an older good one.
    if (newest && modified <= newestTime) continue;
    if (std::optional<WindowPlacement> placement = placementFromText(QString::fromUtf8(file.read(kMaxFileSize)))) {
      newest = placement;
      newestTime = modified;
    }
  }
  return newest;
}

bool WindowPlacementFiles::save(const WindowPlacement& placement) const {
  const QByteArray content = placementText(placement).toUtf8() + '\n';
  for (const QString& path : _paths) {
    if (writeFile(path, content)) return true;
  }
  return false;
}

}  // namespace zentu::host
