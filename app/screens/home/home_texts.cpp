// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_texts.h"

#include "app/screens/home/timeline_sections.h"

#include "app/screens/home/search_texts.h"
#include "app/utils/api_exception.h"
#include "app/services/inference/inference_exceptions.h"
#include "app/services/library/database_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>

namespace zentu::home {

namespace {

// The detail of a failure for the Home screen's one-line errors: the cloud's kinds and file
// errors in words a user can act on; anything else the same general line.
QString friendlyDetail(const std::exception_ptr& error) {
  // Rethrowing is the way to ask a stored exception for its type. The handlers are tried from top
  // to bottom, so the rate-limit one has to stay above the general ApiException one to get its own
  // wording with the waiting time.
  try {
    // Rethrowing a null exception_ptr is undefined, so a null error skips the handlers and ends at
    // the general line below.
    if (error) std::rethrow_exception(error);
  } catch (const ApiRateLimitException& e) {
    const QString when =
        e.retryAfter() ? QStringLiteral(" in %1s").arg(e.retryAfter()->count()) : QStringLiteral(" in a moment");
    return QStringLiteral("too many requests. Try again") + when + u'.';
  } catch (const ApiException& e) {
    switch (e.kind()) {
      case ApiException::Kind::server:
        return QStringLiteral("your cloud service had a problem. Try again in a minute.");
      case ApiException::Kind::auth: return QStringLiteral("your session expired. Sign in again to continue.");
      case ApiException::Kind::network: return QStringLiteral("network error. Check your connection.");
      // Kinds without wording of their own leave the switch and the handler, and so reach the
      // general line at the end.
      default: break;
    }
  } catch (const std::filesystem::filesystem_error& e) {
    return QStringLiteral("a file couldn't be read (") + QString::fromUtf8(e.what()) + QStringLiteral(").");
  } catch (...) {
  }
  return QStringLiteral("something went wrong. Please try again.");
}

}  // namespace

// Zero takes the plural, as does any count other than 1. QString::number puts in no digit
// grouping, so 1200 reads "1200".
QString countWith(qint64 count, const QString& singular, const QString& plural) {
  return QString::number(count) + u' ' + (count == 1 ? singular : plural);
}

// A library of exactly one item names that item's kind: with a video among its items the one
// item is that video.
QString libraryHeadline(qint64 itemCount, qint64 folderCount, qint64 videoCount, bool hasPhotoLibrary) {
  QString kind;
  if (itemCount == 1) {
    // Example: one item, one video, two folders and a photo library give "1 video indexed across 2
    // sources".
    kind = videoCount > 0 ? QStringLiteral("video") : QStringLiteral("photo");
  } else {
    kind = videoCount > 0 ? QStringLiteral("photos and videos") : QStringLiteral("photos");
  }
  const QString unit = hasPhotoLibrary ? QStringLiteral("source") : QStringLiteral("folder");
  return QString::number(itemCount) + u' ' + kind + QStringLiteral(" indexed across ") +
         countWith(folderCount, unit, unit + u's');
}

QString idleBodyText(qint64 folderCount, qint64 itemCount, bool scanning) {
  // The order matters: a running scan hides the counts, and having no folders is told before
  // having no items, since a library without folders would otherwise read "Ready to scan."
  if (scanning) return QStringLiteral("Scanning your folders\u2026");
  if (folderCount == 0) return QStringLiteral("No folders to scan yet.");
  if (itemCount == 0) return QStringLiteral("Ready to scan.");
  return QStringLiteral("No new items in the most recent scan.");
}

QString scanProgressLine(const PipelineTotals& totals) {
  // The first number is the sum of the three others, so the line adds up by itself: 10 processed,
  // 2 skipped and 1 failed read "13 scanned", with the failed part added at the end.
  QString line = QString::number(totals.processed + totals.skipped + totals.failed) +
                 QStringLiteral(" scanned \u00b7 ") + QString::number(totals.processed) +
                 QStringLiteral(" processed \u00b7 ") + QString::number(totals.skipped) + QStringLiteral(" skipped");
  if (totals.failed >= 1) line += QStringLiteral(" \u00b7 ") + QString::number(totals.failed) + QStringLiteral(" failed");
  return line;
}

QString videoProgressLine(int framesDone, int frameCount) {
  return QStringLiteral("Processing video: frame %1 of %2").arg(framesDone).arg(frameCount);
}

// The test for seen() above zero keeps an empty scan out of the "Nothing new" line, because 0 == 0
// would otherwise match and read "Nothing new: 0 already indexed". A cancelled scan takes neither
// early return, since it can't speak for the files it didn't reach.
QString scanSummaryLine(const PipelineTotals& totals, bool cancelled) {
  // A finished scan that found only files the library already holds changed nothing: it says
  // so, rather than listing them as passed over, which would read like a failure.
  if (!cancelled && totals.seen() > 0 && totals.seen() == totals.alreadyIndexed) {
    return QStringLiteral("Nothing new: %1 already indexed").arg(totals.alreadyIndexed);
  }
  const QString head = cancelled ? QStringLiteral("Scan cancelled: ") : QStringLiteral("Scan complete: ");
  // Only a finished scan may say that nothing was found. One cancelled before it saw a file goes
  // on to the parts and reads "Scan cancelled: 0 added".
  if (!cancelled && totals.seen() == 0) return head + QStringLiteral("no photos or videos found");
  // Each kind of file apart, so that the parts add up to every file the scan looked at.
  QStringList parts{QStringLiteral("%1 added").arg(totals.processed)};
  // The added count is listed even at zero; this part and those after it appear only above zero.
  // With 12 added, 294 already indexed and 2 unreadable, the line is "Scan complete: 12 added ·
  // 294 already indexed · 2 could not be read".
  if (totals.alreadyIndexed > 0) parts << QStringLiteral("%1 already indexed").arg(totals.alreadyIndexed);
  if (totals.unreadable() > 0) parts << QStringLiteral("%1 could not be read").arg(totals.unreadable());
  if (totals.notMedia > 0) parts << QStringLiteral("%1 not a photo or video").arg(totals.notMedia);
  // Said once for the whole scan, with what to install, rather than once a video.
  if (totals.needVideoTools > 0) {
    // The inner text settles singular or plural first and then fills the one placeholder, so 3
    // gives "3 videos skipped: videos need FFmpeg…".
    parts << QStringLiteral("%1 skipped: videos need FFmpeg (install the ffmpeg package)")
                 .arg(totals.needVideoTools == 1 ? QStringLiteral("1 video")
                                                 : QStringLiteral("%1 videos").arg(totals.needVideoTools));
  }
  if (totals.failed > 0) parts << QStringLiteral("%1 failed").arg(totals.failed);
  return head + parts.join(QStringLiteral(" \u00b7 "));
}

QString folderScanProgressLine(const PipelineTotals& totals) {
  return QStringLiteral("Scanning: %1 checked \u00b7 %2 added").arg(totals.seen()).arg(totals.processed);
}

namespace {

// The English names and 12-hour clock whatever the system's locale, with plain spaces.
const QLocale& shownDateLocale() {
  // Built once, on the first call, and kept until the program ends, so handing out a reference is
  // fine.
  static const QLocale locale(QLocale::English, QLocale::UnitedStates);
  return locale;
}

std::optional<QDateTime> shownDateTime(const PhotoMetadata& metadata, const QTimeZone& zone) {
  // The capture time is the wall clock where it was taken, stored as if UTC: shown as it reads.
  // The file's times are instants, shown on the computer's clock.
  std::optional<qint64> seconds = metadata.dateTaken;
  // The clock must be chosen before the fallbacks below fill in `seconds`; after them a capture
  // time could no longer be told from a file time. Example: 1704467220 as dateTaken shows 3:07 PM
  // on Jan 5, 2024 in any zone, while the same number as fileCreatedAt shows 5:07 PM in a zone two
  // hours ahead of UTC.
  const QTimeZone clock = seconds ? QTimeZone::utc() : zone;
  if (!seconds) seconds = metadata.fileCreatedAt;
  if (!seconds) seconds = metadata.fileModifiedAt;
  // Presence is tested, not the value: a stored 0 is a real time, the start of 1970 in UTC, and
  // doesn't count as having no date.
  if (!seconds) return std::nullopt;
  return QDateTime::fromSecsSinceEpoch(*seconds, clock);
}

}  // namespace

std::optional<QString> formatRecentDate(const PhotoMetadata& metadata, const QTimeZone& zone) {
  const std::optional<QDateTime> local = shownDateTime(metadata, zone);
  if (!local) return std::nullopt;
  // With AP in the pattern, h runs from 1 to 12 without a leading zero: 15:07 gives "3:07 PM" and
  // 00:05 gives "12:05 AM".
  return shownDateLocale().toString(*local, QStringLiteral("MMM d, yyyy h:mm AP"));
}

std::optional<QDate> recentDay(const PhotoMetadata& metadata, const QTimeZone& zone) {
  const std::optional<QDateTime> local = shownDateTime(metadata, zone);
  // The day is read from the same date and time that formatRecentDate prints, so an item can't
  // stand under a day other than its own text. A file time of 23:30 UTC on Jan 5 belongs to Jan 6
  // in a zone two hours ahead.
  return local ? std::optional<QDate>(local->date()) : std::nullopt;
}

QString daySectionTitle(const std::optional<QDate>& day) {
  return day ? timelineDayTitle(*day, shownDateLocale()) : QStringLiteral("No date");
}

QString monthSectionTitle(const std::optional<QDate>& month) {
  return month ? timelineMonthTitle(*month, shownDateLocale()) : QStringLiteral("No date");
}

QString videoDurationText(const MediaItem& item) {
  if (item.mediaType != QStringLiteral("video")) return {};
  // The item's own length wins whenever it is present, and the metadata's is used only when it is
  // absent. A chosen length of zero or less then gives an empty text.
  const std::optional<qint64> duration = item.durationMs ? item.durationMs : item.metadata.durationMs;
  return duration && *duration > 0 ? search_texts::formatTimestamp(*duration) : QString();
}

QString itemCountText(qint64 count) { return timelineItemCount(count, shownDateLocale()); }

std::optional<QString> formatRecentDate(const PhotoMetadata& metadata) {
  // The system's zone is asked for at each call rather than kept here.
  return formatRecentDate(metadata, QTimeZone::systemTimeZone());
}

QString recentListTitle(const MediaItem& item) {
  if (item.filePath.startsWith(QStringLiteral("photokit://"))) return QStringLiteral("Apple Photos");
  // The later of the two separators counts, so paths in either style work. Without a separator
  // both searches give -1, and mid(0) returns the whole text. For "/home/a/pic.jpg" the cut is 7
  // and the title "pic.jpg".
  const qsizetype cut = std::max(item.filePath.lastIndexOf(u'/'), item.filePath.lastIndexOf(u'\\'));
  return item.filePath.mid(cut + 1);
}

QString recentListSubtitle(const MediaItem& item, const QTimeZone& zone) {
  if (std::optional<QString> date = formatRecentDate(item.metadata, zone)) return *date;
  const qsizetype cut = std::max(item.filePath.lastIndexOf(u'/'), item.filePath.lastIndexOf(u'\\'));
  // For "/home/a/pic.jpg" this gives "/home/a". A cut of -1 (no separator) or 0 (a file directly
  // under the root) leaves no folder to name, so the subtitle is empty.
  return cut > 0 ? item.filePath.left(cut) : QString();
}

// The mode is a plain string, matched exactly here and in the two functions below. A new mode
// needs a case in each of them, or it gets the texts of the recently added list.
QString recentSectionTitle(const QString& mode) {
  if (mode == QStringLiteral("viewed")) return QStringLiteral("Recently Viewed");
  if (mode == QStringLiteral("searches")) return QStringLiteral("Recent Searches");
  return QStringLiteral("Most Recent");
}

QString recentModeMenuText(const QString& mode) {
  if (mode == QStringLiteral("viewed")) return QStringLiteral("Recently viewed");
  if (mode == QStringLiteral("searches")) return QStringLiteral("Recent searches");
  return QStringLiteral("Recently added");
}

ClearListDialogText clearListDialogText(const QString& mode) {
  if (mode == QStringLiteral("viewed")) {
    return {QStringLiteral("Clear recently viewed?"),
            QStringLiteral("This clears your viewing history for this list. Your photos and videos stay in your "
                           "library and in search.")};
  }
  if (mode == QStringLiteral("searches")) {
    return {QStringLiteral("Clear recent searches?"),
            QStringLiteral("This clears the list of searches you have run. Your photos are not affected.")};
  }
  // This text also answers a mode that matched neither case above.
  return {QStringLiteral("Clear this list?"),
          QStringLiteral("Everything currently in your library stops appearing under Recently added. New photos and "
                         "videos you add will still show up here. Nothing is deleted: your photos stay in your library "
                         "and in search, and you can undo this with Restore removed items.")};
}

QString friendlyError(const QString& context, const std::exception_ptr& error) {
  // The detail starts in lower case because it follows the context and a colon, as in "Search
  // failed: network error. Check your connection."
  return context + QStringLiteral(": ") + friendlyDetail(error);
}

QString downloadErrorReason(const DownloadError& error) {
  // The lambda is called on the spot, so each case can return its words straight into a const. The
  // switch has no default, and the line after it covers a value outside the named kinds.
  const QString what = [&] {
    switch (error.kind) {
      case DownloadError::Kind::network:
        return QStringLiteral("the model store could not be reached");
      case DownloadError::Kind::server:
        return QStringLiteral("the model store answered with an error");
      case DownloadError::Kind::notFound:
        return QStringLiteral("the model store does not have it");
      case DownloadError::Kind::size:
        return QStringLiteral("the model store sent a file of the wrong size");
      case DownloadError::Kind::integrity:
        return QStringLiteral("the downloaded file was damaged");
      case DownloadError::Kind::file:
        return QStringLiteral("it could not be saved on this computer");
      case DownloadError::Kind::noSource:
        return QStringLiteral("it comes from your cloud service: sign in to one first");
    }
    return QStringLiteral("something went wrong");
  }();
  const QString detail = error.message.trimmed();
  // A message of only white space counts as empty after trimming, so no bare parentheses appear.
  // With "HTTP 404" and the notFound kind, the text is "the model store does not have it (HTTP
  // 404)".
  return detail.isEmpty() ? what : what + QStringLiteral(" (") + detail + u')';
}

QString errorReason(const std::exception_ptr& error) {
  // This wording stays for a null error and for a thrown object that is no std::exception.
  QString reason = QStringLiteral("something went wrong.");
  try {
    if (error) std::rethrow_exception(error);
  } catch (const DatabaseException& e) {
    // Handled ahead of std::exception so that the text comes from message() rather than from
    // what().
    reason = e.message();
  } catch (const std::exception& e) {
    reason = QString::fromUtf8(e.what());
  } catch (...) {
  }
  return reason;
}

QString engineStartReason(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const TextEncoderLoadException&) {
    return QStringLiteral(
        "the search model could not be loaded, so searching by meaning is not available. Restart Zentu to try "
        "again.");
  } catch (...) {
  }
  // An exception_ptr can be rethrown more than once, so errorReason may examine the same error
  // again. A null error also ends here and yields "something went wrong."
  return errorReason(error);
}

// Halves round away from zero: 1572864 bytes are 1.5 MB and give 2, while anything under half a
// megabyte gives 0.
qint64 wholeMegabytes(qint64 bytes) { return std::llround(static_cast<double>(bytes) / 1024.0 / 1024.0); }

SearchEngineBannerText searchEngineBannerText(const SearchEngineState& state) {
  const QString oneTime = QStringLiteral("One-time setup. Future launches will skip this step.");
  SearchEngineBannerText text;
  // Set apart from the choice of lines below, so a retryable download error keeps the retry on
  // offer even when a start error takes the main line.
  text.showRetry = state.downloadError.has_value() && state.downloadRetryable;
  // Under a failure: what works without the search engine.
  const QString stillWorks = QStringLiteral("Searching by place, date, camera or person's name still works.");
  if (state.engineStartError) {
    text.mainLine = QStringLiteral("Search failed to start: ") + *state.engineStartError;
    text.secondLine = stillWorks;
  } else if (state.downloadError) {
    text.mainLine = QStringLiteral("Could not download search engine: ") + *state.downloadError;
    text.secondLine = stillWorks;
  } else if (state.verifying) {
    // Verifying and loading leave the second line and the progress unset, so the banner then has
    // one line and no bar.
    text.mainLine = QStringLiteral("Verifying download\u2026");
  } else if (state.engineLoading) {
    text.mainLine = QStringLiteral("Loading search engine\u2026");
  } else if (state.downloadProgress) {
    const DownloadProgress& progress = *state.downloadProgress;
    text.mainLine = QStringLiteral("Setting up search: %1 of %2 MB")
                        .arg(wholeMegabytes(progress.bytesOnDisk))
                        .arg(wholeMegabytes(progress.totalBytes));
    text.secondLine = oneTime;
    // A total of zero gives an empty bar instead of a division by zero, and the clamp holds the
    // fill at 1 if more bytes are on disk than the total says. 157286400 of 524288000 bytes read
    // "150 of 500 MB" with a fill of 0.3.
    text.progress = progress.totalBytes > 0 ? std::clamp(static_cast<double>(progress.bytesOnDisk) /
                                                             static_cast<double>(progress.totalBytes),
                                                         0.0, 1.0)
                                            : 0.0;
  } else if (state.downloadStart) {
    text.mainLine =
        QStringLiteral("Setting up search: downloading %1 MB").arg(wholeMegabytes(state.downloadStart->totalBytes));
    text.secondLine = oneTime;
    // Zero rather than none, so the bar already stands there, empty, before the first progress
    // arrives.
    text.progress = 0.0;
  } else {
    text.mainLine = QStringLiteral("Setting up search\u2026");
    text.secondLine = oneTime;
  }
  return text;
}

PictureModelAbsence pictureModelAbsence(const SearchEngineState& state, bool downloadFollowed) {
  using Why = PictureModelAbsence::Why;
  // Errors are looked at first, so a reason that needs the user isn't hidden by loading or
  // downloading flags still set beside it.
  if (state.engineStartError) return {Why::failedToStart, *state.engineStartError};
  if (state.downloadError) {
    // This flag is read only together with a download error; alone it changes nothing.
    if (state.downloadLacksSource) return {Why::noSource, {}};
    return {Why::downloadFailed, *state.downloadError};
  }
  // Loading is tested before verifying here, the reverse of searchEngineBannerText. With both set,
  // the banner tells of verifying while this returns loading.
  if (state.engineLoading) return {Why::loading, {}};
  // downloadFollowed covers the time between asking for a download and the first sign of it in the
  // state.
  if (state.verifying || state.downloadProgress || state.downloadStart || downloadFollowed) return {Why::downloading, {}};
  return {Why::unavailable, {}};
}

ReadinessBannerText readinessBannerText(qint64 ready, qint64 total) {
  // With 3 of 4 photos ready the progress is 0.75. A total of zero gives 0.0 rather than a
  // division by zero, and the clamp keeps the value within 0 and 1 if the two counts disagree.
  return ReadinessBannerText{
      QStringLiteral("Your photos are showing up, but Zentu is still getting to know them."),
      QStringLiteral("Search works for %1 of %2 photos so far.").arg(ready).arg(total),
      total > 0 ? std::clamp(static_cast<double>(ready) / static_cast<double>(total), 0.0, 1.0) : 0.0};
}

QString uploadProgressLine(const UploadCounts& counts, qint64 pendingCount) {
  // Skipped and failed files count as processed too, so the first number can reach the total
  // without every file being uploaded: 10 uploaded, 2 skipped and 1 failed of 40 read "13 of 40
  // processed".
  QString line = QStringLiteral("Uploading: %1 of %2 processed \u00b7 %3 uploaded \u00b7 %4 skipped")
                     .arg(counts.uploaded + counts.skipped + counts.failed)
                     .arg(pendingCount)
                     .arg(counts.uploaded)
                     .arg(counts.skipped);
  if (counts.failed >= 1) line += QStringLiteral(" \u00b7 %1 failed").arg(counts.failed);
  return line;
}

QString uploadRetryLine(const UploadBatchRetrying& retry) {
  // The cast cuts off fractions: 1900 ms reads "1s", and 900 ms becomes 0 and reads "a moment".
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(retry.delay).count();
  const QString when = seconds >= 1 ? QStringLiteral("%1s").arg(seconds) : QStringLiteral("a moment");
  return QStringLiteral("Retrying (attempt %1 of %2) in %3\u2026").arg(retry.attempt).arg(retry.maxRetries).arg(when);
}

QString uploadSummaryLine(const UploadCounts& counts, bool cancelled) {
  QString line = (cancelled ? QStringLiteral("Upload cancelled") : QStringLiteral("Upload complete")) +
                 QStringLiteral(": %1 uploaded, %2 skipped").arg(counts.uploaded).arg(counts.skipped);
  // Uploaded and skipped are named even at zero, failed only from one on.
  if (counts.failed >= 1) line += QStringLiteral(", %1 failed").arg(counts.failed);
  return line;
}

QString uploadErrorText(const UploadError& error) {
  // An error without a kind has to be answered before the switch, which dereferences it.
  if (!error.kind) return QStringLiteral("Upload couldn't finish. Please try again.");
  // These are whole sentences with a capital, as they stand alone in the banner, unlike the
  // details of friendlyDetail that follow a context.
  switch (*error.kind) {
    case ApiException::Kind::server:
      return QStringLiteral("Your cloud service had a problem. Try again in a minute.");
    case ApiException::Kind::rateLimit:
      return QStringLiteral("Too many requests. Try again") +
             (error.retryAfter ? QStringLiteral(" in %1s").arg(error.retryAfter->count()) : QStringLiteral(" in a moment")) +
             QStringLiteral(".");
    case ApiException::Kind::auth:
      return QStringLiteral("Your session expired. Sign in again to keep uploading.");
    case ApiException::Kind::network:
      return QStringLiteral("Network error during upload. Check your connection and try again.");
    default:
      return QStringLiteral("Upload couldn't finish. Please try again.");
  }
}

}  // namespace zentu::home
