// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a screen sends a brief notice for the bottom of the window: the text and how long it
// stays, in milliseconds. Screens take one as an input; NoticeBar provides it. (Screens that
// show every notice for the same time take a plain text sink instead, see NoticeBar::sinkFor.)

#include <QString>

#include <functional>

namespace zentu {

using TimedNoticeSink = std::function<void(const QString& text, int durationMs)>;

}  // namespace zentu
