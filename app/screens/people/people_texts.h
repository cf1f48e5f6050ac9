// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The people pages' own words and the small rules that build them: counts with their nouns,
// the confirmations of merging and combining, the results of re-grouping and clearing names,
// and the five stops of the grouping sensitivity.

#include "app/models/face_cluster.h"

#include <QString>

#include <array>
#include <optional>

namespace zentu::people {

// "1 photo", "2 photos", "0 photos": the singular only for exactly one.
QString counted(qint64 count, const QString& singular, const QString& plural);
QString photoCountText(qint64 count);

// A person's name as the confirmations and pickers show it: "Unnamed" when there is none.
QString displayName(const std::optional<QString>& name);
bool isNamed(const FaceCluster& person);
// A name as the user typed it, trimmed; spaces only or nothing means no name.
std::optional<QString> trimmedName(const QString& text);

// ---- the entry tile
inline const QString kEntryHeading = QStringLiteral("People");
inline const QString kEntryTitle = QStringLiteral("People in your photos");
// A face model that did not load is told in place of the scan under way.
QString entrySubtitle(bool enabled, qint64 peopleCount, bool modelFailed);

// ---- the face recognition section
inline const QString kPageTitle = QStringLiteral("People");
inline const QString kIntroText = QStringLiteral(
    "Find photos by who is in them. All face processing happens on this computer, and face data never leaves it. "
    "Only the names you give people go to your cloud service, and only while Cloud AI Access is on.");
inline const QString kSwitchTitle = QStringLiteral("Enable face recognition");
inline const QString kSwitchSubtitle = QStringLiteral("Group photos by person. Tap a person to see their photos.");
inline const QString kNoPeopleText = QStringLiteral(
    "No people found yet. Zentu will scan your photos in the background and surface them here as they're "
    "discovered.");
inline const QString kModelFailedText = QStringLiteral(
    "The face model could not be loaded, so faces are not being found. Restart Zentu to try again.");
inline const QString kSelectText = QStringLiteral("Select");
inline const QString kCancelText = QStringLiteral("Cancel");
QString foundLine(qint64 mainCount);
QString combineButtonText(qint64 selectedCount);
// "1 selected", "3 selected".
QString selectedCountText(qint64 selectedCount);
QString namedHeading(qint64 count);
QString unnamedHeading(qint64 count);
QString seenOnceHeader(qint64 count);
QString hiddenHeader(qint64 count);

inline const QString kNothingToMergeText = QStringLiteral("Nothing to merge into. Only one visible person.");
inline const QString kMergedText = QStringLiteral("Merged.");
inline const QString kHiddenText = QStringLiteral("Hidden.");
inline const QString kUndoText = QStringLiteral("Undo");
inline const QString kNotSavedText = QStringLiteral("The change could not be saved. The list shows what is stored.");
inline constexpr int kNoticeMs = 4000;

inline const QString kMergeTitle = QStringLiteral("Merge people?");
inline const QString kMergeButton = QStringLiteral("Merge");
QString mergeConfirmText(const FaceCluster& source, const FaceCluster& target);
QString combineTitle(qint64 count);
inline const QString kCombineButton = QStringLiteral("Combine");
QString combineText(const FaceCluster& target);

inline const QString kTurnOffTitle = QStringLiteral("Turn off face recognition?");
inline const QString kTurnOffText = QStringLiteral(
    "This will delete every bit of face data from your device: group names, the face details, all of it. Your "
    "photos themselves are not affected. You can re-enable later; Zentu will re-scan from scratch.");
inline const QString kTurnOffButton = QStringLiteral("Turn off + delete face data");

// ---- person rows and the merge picker
inline const QString kRowNameHint = QStringLiteral("Unnamed");
inline const QString kMoreActions = QStringLiteral("More actions");
inline const QString kMergeEntry = QStringLiteral("Merge into another person…");
inline const QString kHideEntry = QStringLiteral("Hide from People");
inline const QString kRestoreTooltip = QStringLiteral("Restore to People");
QString mergePickerTitle(const FaceCluster& source);
inline constexpr int kPickerWidth = 360;
inline constexpr int kPickerHeight = 400;

// ---- the person page
inline const QString kPersonNameHint = QStringLiteral("Unnamed");
inline const QString kNoPhotosText = QStringLiteral("No photos in this cluster.");
// The accessible name of a person's grid of photos.
inline const QString kPersonPhotosName = QStringLiteral("Photos of this person");
inline const QString kLoadingPhotosText = QStringLiteral("Loading photos…");

// ---- advanced face grouping
struct GroupingStop {
  const char* label;
  double threshold;
};
inline constexpr std::array<GroupingStop, 5> kStops{{
    {"Group most", 0.42},
    {"Group more", 0.46},
    {"Default", 0.5},
    {"Split more", 0.54},
    {"Split most", 0.58},
}};
inline constexpr int kDefaultStop = 2;
// The stop whose threshold is nearest; the lower one on an exact tie; the default for NaN.
int stopForThreshold(double threshold);
// A slider value as a stop: rounded to the nearest whole number and clamped to the stops.
int stopForSliderValue(double value);
QString stopLabel(int stop);
// "Threshold 0.50": for the slider's accessible description only; the page shows words.
QString thresholdText(int stop);
QString persistedThresholdLine(double threshold, int stop);

inline const QString kAdvancedHeader = QStringLiteral("Advanced");
inline const QString kAdvancedIntro = QStringLiteral("Adjust how Zentu groups photos of the same person.");
inline const QString kGroupMoreCaption = QStringLiteral("Fewer, larger groups");
inline const QString kSplitMoreCaption = QStringLiteral("More, smaller groups");
inline const QString kRegroupButton = QStringLiteral("Re-group photos now");
inline const QString kRegroupingButton = QStringLiteral("Re-grouping…");
inline const QString kRegroupCaption =
    QStringLiteral("Applies the slider above to your whole library. Names you have set are preserved.");
inline const QString kClearButton = QStringLiteral("Clear all names");
inline const QString kClearingButton = QStringLiteral("Clearing…");
inline const QString kClearCaption =
    QStringLiteral("Wipes every name you have given a person. The photos and groupings stay. Only the labels go.");
inline const QString kWarningTitle = QStringLiteral("Adjust grouping sensitivity?");
QString warningText();
inline const QString kUnderstandButton = QStringLiteral("I understand");
inline const QString kClearTitle = QStringLiteral("Clear all names?");
QString clearText();
inline const QString kClearNamesButton = QStringLiteral("Clear names");
QString regroupStatus(qint64 groups, qint64 faces, qint64 namedKept);
inline const QString kRegroupFailed = QStringLiteral("Re-grouping failed. Try again in a moment.");
QString clearStatus(qint64 cleared);
inline const QString kClearFailed = QStringLiteral("Clearing names failed. Try again in a moment.");

}  // namespace zentu::people
