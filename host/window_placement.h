// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the window was when the user last closed it: its normal (not maximised) frame and whether
// it was maximised. Kept in a small file of the user's alone, so the next start opens the window
// where it was left, unless the screen it stood on is gone.

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace zentu::host {

struct WindowPlacement {
  QRect geometry;  // the normal geometry, frame excluded, in logical pixels
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

// One line: "x y width height maximized" with maximized 0 or 1.
QString placementText(const WindowPlacement& placement);
// Null for anything but that line with a positive width and height.
std::optional<WindowPlacement> placementFromText(const QString& text);

// The placement fitted onto the screens there are now (each screen's available area): null when
// the middle of the stored window lies on none of them (its screen was unplugged or the layout
// changed), else the stored one moved and shrunk as little as needed to lie wholly on the screen
// that holds its middle.
std::optional<WindowPlacement> placementOnScreens(const WindowPlacement& placement, const QList<QRect>& screens);

// The files a placement is kept in, in order of preference: it is saved to the first one that can
// be written, and loaded from the newest one that holds a placement. Each file's folder is made the user's alone (0700) and the
// file too (0600).
class WindowPlacementFiles {
 public:
  explicit WindowPlacementFiles(QStringList paths) : _paths(std::move(paths)) {}

  // $XDG_CONFIG_HOME/zentu/window-placement, then, where the configuration folder cannot be
  // written, beside the library in $XDG_DATA_HOME/zentu-app.
  static WindowPlacementFiles standard(const QString& configHome, const QString& dataHome);

  std::optional<WindowPlacement> load() const;
  // False when no file could be written.
  bool save(const WindowPlacement& placement) const;

 private:
  QStringList _paths;
};

}  // namespace zentu::host
