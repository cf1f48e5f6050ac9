// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/screens/people/people_controllers.h"

#include <qcoro/qcorotask.h>

class QWidget;

#include <QString>

namespace zentu {

inline const QString kCloudUnreachableNotice =
    QStringLiteral("Can't reach your cloud service. Your library works as usual; cloud features wait until it's back.");
inline constexpr int kCloudUnreachableNoticeMs = 8'000;

struct AppServices;
class Clock;
class DatabaseService;

// The window's root, given to the engine once the composition root's awaited steps are done:
// the theme, following the desktop's light or dark preference, over the root gate with every
// screen's collaborators. Everything it makes lives as long as the returned widget.
QWidget* buildRootWidget(AppServices& services);

// The People page's re-group: a full clustering of the library by a clustering service of its
// own (not the background work's, whose run in progress would make this one answer zeros), with
// the groups made, the faces grouped and the named people kept.
QCoro::Task<people::RegroupCounts> regroupLibraryFaces(DatabaseService& store, const Clock& clock);

}  // namespace zentu
