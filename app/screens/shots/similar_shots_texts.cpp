// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shots/similar_shots_texts.h"

namespace zentu::shots {
namespace {

// Words the page's texts that depend on a count or on file names. Where there is a singular it is
// used for exactly 1, so 0 takes the plural. This helper supplies the counted noun to the group
// count, the question's title and the notice.
QString shots(qint64 count) {
  return count == 1 ? QStringLiteral("1 shot") : QStringLiteral("%1 shots").arg(count);
}

}  // namespace

QString countHeader(qint64 groups, qint64 shotCount) {
  const QString groupWord = groups == 1 ? QStringLiteral("group") : QStringLiteral("groups");
  // The first `arg` fills %1; the second fills %2 and %3 in one pass, so 4 groups and 11 shots
  // give "4 groups of similar shots, 11 shots".
  return QStringLiteral("%1 %2 of similar shots, %3").arg(groups).arg(groupWord, shots(shotCount));
}

QString showMoreText(qint64 groups) {
  return groups == 1 ? QStringLiteral("Show 1 more group") : QStringLiteral("Show %1 more groups").arg(groups);
}

QString groupHeader(qint64 shotCount) { return QStringLiteral("%1 similar shots").arg(shotCount); }

QString moveOthersText(qint64 others) {
  return others == 1 ? QStringLiteral("Move 1 other to Trash…") : QStringLiteral("Move %1 others to Trash…").arg(others);
}

QString moveTitle(qint64 others) { return QStringLiteral("Move %1 to Trash?").arg(shots(others)); }

QString moveQuestion(qint64 others) {
  return QStringLiteral("%1 of this group, all but the one marked Best, will go to the desktop's Trash and leave the "
                        "library. You can restore them from the Trash.")
      .arg(others == 1 ? QStringLiteral("The other shot") : QStringLiteral("The %1 other shots").arg(others));
}

QString movedText(qint64 moved) { return QStringLiteral("Moved %1 to Trash.").arg(shots(moved)); }

QString notMovedText(const QStringList& fileNames) {
  const QString head = fileNames.size() == 1 ? QStringLiteral("This file could not be moved to Trash and stays:")
                                             : QStringLiteral("These files could not be moved to Trash and stay:");
  // Joined rather than passed through `arg`, so a file name containing "%1" stays intact.
  return head + u'\n' + fileNames.join(u'\n');
}

}  // namespace zentu::shots
