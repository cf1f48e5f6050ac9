// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/people/people_texts.h"

#include <algorithm>
#include <cmath>

namespace zentu::people {

// Builds the English strings for the people screens and maps grouping thresholds and slider
// positions to the discrete stops in kStops. The functions keep no state of their own, so a text
// has to be asked for again when its numbers change. Nouns that follow a count go through counted,
// which takes the singular for exactly 1, so zero gives "0 photos". Names go through displayName
// before they enter a sentence. stopForThreshold and stopForSliderValue turn a number into a stop
// index, which the label and threshold texts then look up.
QString counted(qint64 count, const QString& singular, const QString& plural) {
  return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

QString photoCountText(qint64 count) { return counted(count, QStringLiteral("photo"), QStringLiteral("photos")); }

// A missing name and an empty one both read "Unnamed". Nothing is trimmed here, so a name of
// spaces only would show as blank; trimmedName turns such input into no name.
QString displayName(const std::optional<QString>& name) {
  return name && !name->isEmpty() ? *name : QStringLiteral("Unnamed");
}

// Must stay the same test as in displayName: a person typed in as "Unnamed" still counts as named,
// though the shown text is the same.
bool isNamed(const FaceCluster& person) { return person.name && !person.name->isEmpty(); }

// " Ana " gives "Ana"; spaces only give nullopt rather than an empty string.
std::optional<QString> trimmedName(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The order of the tests matters: off wins over everything, and a failed model comes before the
// zero count, since otherwise a library with no people would claim to be scanning. A failed model
// also hides a count above zero.
QString entrySubtitle(bool enabled, qint64 peopleCount, bool modelFailed) {
  if (!enabled) return QStringLiteral("Off. Find photos by who is in them");
  if (modelFailed) return QStringLiteral("On. The face model could not be loaded");
  if (peopleCount == 0) return QStringLiteral("On. Scanning your library…");
  return counted(peopleCount, QStringLiteral("person"), QStringLiteral("people")) + QStringLiteral(" found");
}

QString foundLine(qint64 mainCount) {
  return QStringLiteral("Found ") + counted(mainCount, QStringLiteral("person"), QStringLiteral("people")) +
         QStringLiteral(" in your library.");
}

QString combineButtonText(qint64 selectedCount) {
  return QStringLiteral("Combine (%1)").arg(selectedCount);
}
QString selectedCountText(qint64 selectedCount) { return QStringLiteral("%1 selected").arg(selectedCount); }
QString namedHeading(qint64 count) { return QStringLiteral("Named (%1)").arg(count); }
QString unnamedHeading(qint64 count) { return QStringLiteral("Unnamed (%1)").arg(count); }
QString seenOnceHeader(qint64 count) { return QStringLiteral("Seen once (%1)").arg(count); }
QString hiddenHeader(qint64 count) { return QStringLiteral("Hidden (%1)").arg(count); }

// Joined with + rather than arg(), so a name containing "%1" is shown as typed and not taken for a
// place marker. An unnamed source with 1 photo and a target Ana with 12 give: Combine 1 photo from
// "Unnamed" into "Ana" (12 photos).
QString mergeConfirmText(const FaceCluster& source, const FaceCluster& target) {
  const QChar quote(u'"');
  return QStringLiteral("Combine ") + photoCountText(source.photoCount) + QStringLiteral(" from ") + quote +
         displayName(source.name) + quote + QStringLiteral(" into ") + quote + displayName(target.name) + quote +
         QStringLiteral(" (") + photoCountText(target.photoCount) + QStringLiteral("). This cannot be undone.");
}

QString combineTitle(qint64 count) { return QStringLiteral("Combine %1 people?").arg(count); }

QString combineText(const FaceCluster& target) {
  return QStringLiteral("All photos from the selected people will be combined into \"") + displayName(target.name) +
         QStringLiteral("\". This cannot be undone.");
}

QString mergePickerTitle(const FaceCluster& source) {
  return QStringLiteral("Merge \"") + displayName(source.name) + QStringLiteral("\" into…");
}

int stopForThreshold(double threshold) {
  // Every comparison with NaN is false, so without this test the loop would quietly settle on stop
  // 0.
  if (std::isnan(threshold)) return kDefaultStop;
  int best = 0;
  for (int i = 1; i < static_cast<int>(kStops.size()); ++i) {
    // Strictly nearer: on an exact tie the lower stop stays.
    if (std::abs(threshold - kStops[i].threshold) < std::abs(threshold - kStops[best].threshold)) best = i;
  }
  return best;
}

int stopForSliderValue(double value) {
  // Tested before rounding, because lround has no defined result for NaN.
  if (std::isnan(value)) return kDefaultStop;
  // Halves round away from zero, so 1.5 becomes stop 2, and -3 is clamped to 0. The clamp needs at
  // least one stop, or its upper bound would fall below the lower.
  return std::clamp(static_cast<int>(std::lround(value)), 0, static_cast<int>(kStops.size()) - 1);
}

// The label bytes are read as Latin-1, so a UTF-8 label with characters beyond ASCII would come
// out garbled.
QString stopLabel(int stop) { return QString::fromLatin1(kStops.at(stop).label); }

// Two fixed decimals: 0.5 reads "Threshold 0.50".
QString thresholdText(int stop) {
  return QStringLiteral("Threshold ") + QString::number(kStops.at(stop).threshold, 'f', 2);
}

// Prints the stored value beside that of its stop, so a threshold lying between stops is visible.
// Numbers use the default format of up to six significant digits: 0.5 stays "0.5".
QString persistedThresholdLine(double threshold, int stop) {
  return QStringLiteral("persisted threshold=") + QString::number(threshold) + QStringLiteral(" → slider index=") +
         QString::number(stop) + QStringLiteral(" (") + stopLabel(stop) + QStringLiteral(" = ") +
         QString::number(kStops.at(stop).threshold) + QStringLiteral(")");
}

QString warningText() {
  return QStringLiteral(
      "Zentu groups photos of the same person automatically. The control inside this section changes how strict "
      "that grouping is across your whole library:\n\n"
      "• Toward \"Group more\": Zentu will group faces together more eagerly. Useful when one person is showing up "
      "as several different entries. May occasionally merge people who look alike (siblings, parents and kids).\n\n"
      "• Toward \"Split more\": Zentu is stricter. Useful when different people are being grouped together. May "
      "split a single person into several entries you have to merge by hand.\n\n"
      "The default works well for most libraries. You can change this at any time, and re-group your photos "
      "whenever you like.");
}

QString clearText() {
  return QStringLiteral(
      "This will remove every name you have given a person in your library. The photos themselves and the "
      "groupings stay. Only the labels are wiped. You can rename people again at any time.\n\n"
      "Useful when you want to evaluate a new grouping sensitivity without old names being carried over.");
}

QString regroupStatus(qint64 groups, qint64 faces, qint64 namedKept) {
  QString text = QStringLiteral("Re-grouped: ") + counted(groups, QStringLiteral("group"), QStringLiteral("groups")) +
                 QStringLiteral(" from ") + counted(faces, QStringLiteral("face"), QStringLiteral("faces"));
  // The part in brackets is left out when no named person was kept. 12 groups, 340 faces and 1
  // kept give "Re-grouped: 12 groups from 340 faces (kept 1 named person)."; the full stop is
  // added last to end both forms.
  if (namedKept >= 1) {
    text += QStringLiteral(" (kept ") +
            counted(namedKept, QStringLiteral("named person"), QStringLiteral("named people")) + QLatin1Char(')');
  }
  return text + QLatin1Char('.');
}

QString clearStatus(qint64 cleared) {
  // Zero has its own sentence, in place of "Cleared 0 names."
  if (cleared == 0) return QStringLiteral("No names to clear.");
  return QStringLiteral("Cleared ") + counted(cleared, QStringLiteral("name"), QStringLiteral("names")) +
         QLatin1Char('.');
}

}  // namespace zentu::people
