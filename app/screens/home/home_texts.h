#pragma once

// The Home screen's own texts that depend on counts and dates, kept apart from the widgets so
// each can be checked word for word.

#include "app/models/media_item.h"
#include "app/services/ingest/pipeline_service.h"

#include <QString>
#include <QTimeZone>

#include <optional>

namespace zentu::home {

// "1 photo", "2 photos", "0 photos": the singular only for exactly one.
QString countWith(qint64 count, const QString& singular, const QString& plural);

// The header's title for a library with folders: "12 photos indexed across 1 folder".
// `videoCount` decides between "photos" and "photos and videos"; `hasPhotoLibrary` between
// folders and sources.
QString libraryHeadline(qint64 itemCount, qint64 folderCount, qint64 videoCount, bool hasPhotoLibrary);

// The one line of the idle body for the folder and item counts.
QString idleBodyText(qint64 folderCount, qint64 itemCount);

// "12 scanned · 10 processed · 2 skipped", with " · 1 failed" when any failed.
QString scanProgressLine(const PipelineTotals& totals);
// "Processing video: frame 3 of 12".
QString videoProgressLine(int framesDone, int frameCount);
// "Scan complete: 10 processed, 2 skipped", or "Scan cancelled: …", with ", 1 failed" when any.
QString scanSummaryLine(const PipelineTotals& totals, bool cancelled);

// The date of a recent item: the first known of date taken, file created and file modified,
// in `zone`, as "Jan 5, 2024 3:07 PM" (English month, 12-hour clock); none without any of them.
std::optional<QString> formatRecentDate(const PhotoMetadata& metadata, const QTimeZone& zone);
std::optional<QString> formatRecentDate(const PhotoMetadata& metadata);

// The list style's title of an item: "Apple Photos" for a photo-library item, else the file name.
QString recentListTitle(const MediaItem& item);
// The list style's subtitle: the date, or the folder part of the path without one.
QString recentListSubtitle(const MediaItem& item, const QTimeZone& zone);

// Section titles and menu texts of the recent view modes.
QString recentSectionTitle(const QString& mode);
QString recentModeMenuText(const QString& mode);

// The confirmation dialog of "Clear this list…" for a mode.
struct ClearListDialogText {
  QString title;
  QString body;
};
ClearListDialogText clearListDialogText(const QString& mode);

// An error as the one line of the error banner: "<context>: <reason>".
QString friendlyError(const QString& context, const std::exception_ptr& error);

}  // namespace zentu::home
