// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Similar shots page's own words: its entry, its headers, the question before shots go to
// the trash and what is said afterwards.

#include <QString>
#include <QStringList>

namespace zentu::shots {

inline const QString kPageTitle = QStringLiteral("Similar shots");
inline const QString kEntryHeading = QStringLiteral("Similar shots");
inline const QString kEntryTitle = QStringLiteral("Near-duplicates and bursts");
inline const QString kEntrySubtitle = QStringLiteral("Keep the best shot of each group, move the others to Trash");
inline const QString kEmptyText = QStringLiteral("No similar shots found");
inline const QString kLoadingText = QStringLiteral("Looking for similar shots…");
inline const QString kReadFailedText = QStringLiteral("Similar shots could not be read. Try again in a moment.");
inline const QString kBestBadge = QStringLiteral("Best");
inline const QString kCancelText = QStringLiteral("Cancel");
inline const QString kMoveButton = QStringLiteral("Move to Trash");
inline constexpr int kNoticeMs = 4000;

// "1 group of similar shots, 3 shots", "4 groups of similar shots, 11 shots".
QString countHeader(qint64 groups, qint64 shots);
// "Show 40 more groups", "Show 1 more group".
QString showMoreText(qint64 groups);
// "3 similar shots".
QString groupHeader(qint64 shots);
// "Move 1 other to Trash…", "Move 3 others to Trash…".
QString moveOthersText(qint64 others);
// "Move 3 shots to Trash?"
QString moveTitle(qint64 others);
QString moveQuestion(qint64 others);
// "Moved 3 shots to Trash."
QString movedText(qint64 moved);
// The names of the files left where they were, one a line after the first line.
QString notMovedText(const QStringList& fileNames);
// The rows of shots moved could not be taken out of the library.
inline const QString kNotRemovedText =
    QStringLiteral("The shots are in the Trash, but the library could not drop them yet. They go at the next scan.");

}  // namespace zentu::shots
