// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Home screen's own texts that depend on counts and dates, kept apart from the widgets so
// each can be checked word for word.

#include "app/models/media_item.h"
#include "app/screens/home/picture_model_absence.h"
#include "app/services/cloud/upload_service.h"
#include "app/services/inference/model_download_service.h"
#include "app/services/ingest/pipeline_service.h"

#include <QDate>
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

// The one line of the idle body for the folder and item counts, and while a scan runs.
QString idleBodyText(qint64 folderCount, qint64 itemCount, bool scanning);

// "12 scanned · 10 processed · 2 skipped", with " · 1 failed" when any failed.
QString scanProgressLine(const PipelineTotals& totals);
// "Processing video: frame 3 of 12".
QString videoProgressLine(int framesDone, int frameCount);
// "Scan complete: 12 added · 294 already indexed · 2 could not be read", or "Scan cancelled: …":
// the files added, then each kind of file not added that the scan met ("already indexed", "could
// not be read", "not a photo or video", "failed"), so that the parts add up. "Nothing new: 306
// already indexed" for a finished scan that met only files already indexed.
QString scanSummaryLine(const PipelineTotals& totals, bool cancelled);
// The line under a folder whose scan runs: "Scanning: 120 checked · 12 added".
QString folderScanProgressLine(const PipelineTotals& totals);

// The date of a recent item: the first known of date taken, file created and file modified,
// in `zone`, as "Jan 5, 2024 3:07 PM" (English month, 12-hour clock); none without any of them.
std::optional<QString> formatRecentDate(const PhotoMetadata& metadata, const QTimeZone& zone);
// The day the item is shown under in a grid by day: the day of the date formatRecentDate shows.
std::optional<QDate> recentDay(const PhotoMetadata& metadata, const QTimeZone& zone);
// A grid section's title for a day ("Sat, Dec 21, 2024"), or for items without a date.
QString daySectionTitle(const std::optional<QDate>& day);
// A grid section's title for a month ("December 2024"), or for items without a date.
QString monthSectionTitle(const std::optional<QDate>& month);
// A video's length ("1:05"); empty for a photo or a video without a known length.
QString videoDurationText(const MediaItem& item);
// "1 item", "12 items".
QString itemCountText(qint64 count);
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

// An error as the one line of the error banner: "<context>: <detail>", the detail chosen by the
// kind of failure (the same wording for searches, scans and uploads).
QString friendlyError(const QString& context, const std::exception_ptr& error);
// The reason part of an error alone: its message, or "something went wrong." without one.
QString errorReason(const std::exception_ptr& error);
// A download's failure as the banner tells it: what went wrong in plain words, then the
// underlying message in parentheses (the exception's kind is for the log, not the user).
QString downloadErrorReason(const DownloadError& error);

// ---- the search engine's start and the readiness of search

// Why the search engine did not start, as the banner tells it after "Search failed to start: ": a
// text model that did not load in plain words with what to do, any other failure's reason.
QString engineStartReason(const std::exception_ptr& error);

// A byte count in whole megabytes (bytes / 1024 / 1024, rounded to the nearest).
qint64 wholeMegabytes(qint64 bytes);

// Where the search engine's start stands, as the banner tells it.
struct SearchEngineState {
  std::optional<QString> engineStartError;
  std::optional<QString> downloadError;
  // The download failed because no service is named to fetch the model from, or its address is
  // refused.
  bool downloadLacksSource = false;
  bool downloadRetryable = false;
  bool verifying = false;
  bool engineLoading = false;
  std::optional<DownloadProgress> downloadProgress;
  std::optional<DownloadStarted> downloadStart;
};

struct SearchEngineBannerText {
  QString mainLine;
  std::optional<QString> secondLine;
  // The bar's fill from 0 to 1; none: no bar.
  std::optional<double> progress;
  bool showRetry = false;
  bool operator==(const SearchEngineBannerText&) const = default;
};
// The first case that holds decides the lines: start error, download error, verifying,
// loading, progress, start, and "Setting up search…" otherwise. A failed download's second line
// says what works without the search engine.
SearchEngineBannerText searchEngineBannerText(const SearchEngineState& state);

// Why the picture model is missing while the search engine has not loaded and its start stands
// as `state`; `downloadFollowed`: a download of the model has been asked for.
PictureModelAbsence pictureModelAbsence(const SearchEngineState& state, bool downloadFollowed);

struct ReadinessBannerText {
  QString title;
  QString detail;
  double progress = 0.0;
  bool operator==(const ReadinessBannerText&) const = default;
};
ReadinessBannerText readinessBannerText(qint64 ready, qint64 total);

// ---- uploads started from Home

// "Uploading: 12 of 40 processed · 10 uploaded · 2 skipped", with " · 1 failed" when any.
QString uploadProgressLine(const UploadCounts& counts, qint64 pendingCount);
// "Retrying (attempt 1 of 3) in 4s…", or "… in a moment…" below one second.
QString uploadRetryLine(const UploadBatchRetrying& retry);
// "Upload complete: 10 uploaded, 2 skipped", or "Upload cancelled: …", with ", 1 failed" when any.
QString uploadSummaryLine(const UploadCounts& counts, bool cancelled);
// The error banner's text for the error that ended an upload run early.
QString uploadErrorText(const UploadError& error);

}  // namespace zentu::home
