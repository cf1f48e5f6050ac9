#include "app/screens/home/home_texts.h"

#include "app/services/library/database_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <exception>

namespace zentu::home {

QString countWith(qint64 count, const QString& singular, const QString& plural) {
  return QString::number(count) + u' ' + (count == 1 ? singular : plural);
}

// A library of exactly one item names that item's kind: with a video among its items the one
// item is that video.
QString libraryHeadline(qint64 itemCount, qint64 folderCount, qint64 videoCount, bool hasPhotoLibrary) {
  QString kind;
  if (itemCount == 1) {
    kind = videoCount > 0 ? QStringLiteral("video") : QStringLiteral("photo");
  } else {
    kind = videoCount > 0 ? QStringLiteral("photos and videos") : QStringLiteral("photos");
  }
  const QString unit = hasPhotoLibrary ? QStringLiteral("source") : QStringLiteral("folder");
  return QString::number(itemCount) + u' ' + kind + QStringLiteral(" indexed across ") +
         countWith(folderCount, unit, unit + u's');
}

QString idleBodyText(qint64 folderCount, qint64 itemCount) {
  if (folderCount == 0) return QStringLiteral("No folders to scan yet.");
  if (itemCount == 0) return QStringLiteral("Ready to scan.");
  return QStringLiteral("No new items in the most recent scan.");
}

QString scanProgressLine(const PipelineTotals& totals) {
  QString line = QString::number(totals.processed + totals.skipped + totals.failed) +
                 QStringLiteral(" scanned \u00b7 ") + QString::number(totals.processed) +
                 QStringLiteral(" processed \u00b7 ") + QString::number(totals.skipped) + QStringLiteral(" skipped");
  if (totals.failed >= 1) line += QStringLiteral(" \u00b7 ") + QString::number(totals.failed) + QStringLiteral(" failed");
  return line;
}

QString videoProgressLine(int framesDone, int frameCount) {
  return QStringLiteral("Processing video: frame %1 of %2").arg(framesDone).arg(frameCount);
}

QString scanSummaryLine(const PipelineTotals& totals, bool cancelled) {
  QString line = (cancelled ? QStringLiteral("Scan cancelled") : QStringLiteral("Scan complete")) +
                 QStringLiteral(": ") + QString::number(totals.processed) + QStringLiteral(" processed, ") +
                 QString::number(totals.skipped) + QStringLiteral(" skipped");
  if (totals.failed >= 1) line += QStringLiteral(", ") + QString::number(totals.failed) + QStringLiteral(" failed");
  return line;
}

std::optional<QString> formatRecentDate(const PhotoMetadata& metadata, const QTimeZone& zone) {
  std::optional<qint64> seconds = metadata.dateTaken;
  if (!seconds) seconds = metadata.fileCreatedAt;
  if (!seconds) seconds = metadata.fileModifiedAt;
  if (!seconds) return std::nullopt;
  const QDateTime local = QDateTime::fromSecsSinceEpoch(*seconds, zone);
  // The English month and 12-hour clock whatever the system's locale, with plain spaces.
  static const QLocale english(QLocale::English, QLocale::UnitedStates);
  return english.toString(local, QStringLiteral("MMM d, yyyy h:mm AP"));
}

std::optional<QString> formatRecentDate(const PhotoMetadata& metadata) {
  return formatRecentDate(metadata, QTimeZone::systemTimeZone());
}

QString recentListTitle(const MediaItem& item) {
  if (item.filePath.startsWith(QStringLiteral("photokit://"))) return QStringLiteral("Apple Photos");
  const qsizetype cut = std::max(item.filePath.lastIndexOf(u'/'), item.filePath.lastIndexOf(u'\\'));
  return item.filePath.mid(cut + 1);
}

QString recentListSubtitle(const MediaItem& item, const QTimeZone& zone) {
  if (std::optional<QString> date = formatRecentDate(item.metadata, zone)) return *date;
  const qsizetype cut = std::max(item.filePath.lastIndexOf(u'/'), item.filePath.lastIndexOf(u'\\'));
  return cut > 0 ? item.filePath.left(cut) : QString();
}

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
  return {QStringLiteral("Clear this list?"),
          QStringLiteral("Everything currently in your library stops appearing under Recently added. New photos and "
                         "videos you add will still show up here. Nothing is deleted: your photos stay in your library "
                         "and in search, and you can undo this with Restore removed items.")};
}

// The reason is the failure's own message; the search screen's fuller wording of cloud failures
// joins this when that screen lands.
QString friendlyError(const QString& context, const std::exception_ptr& error) {
  QString reason = QStringLiteral("something went wrong.");
  try {
    if (error) std::rethrow_exception(error);
  } catch (const DatabaseException& e) {
    reason = e.message();
  } catch (const std::exception& e) {
    reason = QString::fromUtf8(e.what());
  } catch (...) {
  }
  return context + QStringLiteral(": ") + reason;
}

}  // namespace zentu::home
