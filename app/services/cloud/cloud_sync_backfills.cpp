// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up repairs while the cloud mode is on: the synced flags checked against what the cloud
// really holds, and the one-time sweeps that send places and cloud identifiers the cloud's rows
// lack.

#include "app/services/cloud/cloud_sync_service.h"

#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"

#include <typeinfo>

namespace zentu {
namespace {

// Repairs the cloud's view of synced rows in two ways: a count comparison that resets rows the
// cloud no longer holds, and two sweeps that walk a backlog in order of media id and send one
// patch per entry. patchOne turns API exceptions into outcomes, from which the loops decide
// whether to count, log or stop. A done flag in the database closes each sweep for later calls; a
// sweep that hit an authentication failure, lost the cloud mode midway or still has source data
// missing leaves it unset.
const QString kBackfillTag = QStringLiteral("cloud-sync");

QString backfillYesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// What one backfill patch came to.
enum class PatchOutcome { sent, skipped, aborted, failed };

struct PatchResult {
  // Stands unless a handler in patchOne replaces it, so a send that returns normally counts as
  // sent, with an empty text.
  PatchOutcome outcome = PatchOutcome::sent;
  QString text;
};

// Takes the callable by value, so its captures last as long as this coroutine. Handlers are tried
// from the top, so ApiException stays last and gets only what the two specific ones leave. An
// exception that matches none of them passes through and ends the sweep with its done flag unset.
template <typename Send>
QCoro::Task<PatchResult> patchOne(Send send) {
  PatchResult result;
  try {
    co_await send();
  } catch (const ApiBadRequestException& error) {
    result = {PatchOutcome::skipped, error.toString()};
  } catch (const ApiAuthException& error) {
    result = {PatchOutcome::aborted, error.toString()};
  } catch (const ApiException& error) {
    result = {PatchOutcome::failed, error.toString()};
  }
  co_return result;
}

}  // namespace

QCoro::Task<qint64> CloudSyncService::reconcileCloudSyncedFlags(qint64 serverCount) {
  if (!_cloudEnabled) co_return 0;
  qint64 reset = 0;
  try {
    const qint64 local = _database.countCloudSyncedMedia();
    // The hash list is fetched only when the server reports fewer items than are flagged here: 120
    // against 100 returns at once, 95 against 100 goes on to compare hashes.
    if (serverCount >= local) co_return 0;
    const QSet<QString> held = co_await _api.fetchCloudMediaHashes();
    reset = _database.resetCloudSyncedForHashesNotIn(held);
    if (reset > 0) {
      // rearmCloudSyncedRows tests this same flag and leaves the rows alone while it is set.
      _database.setCloudResyncPending(true);
      logInfo(kBackfillTag, QStringLiteral("reconcile: server=%1 < local=%2 → reset %3 row(s) for re-upload")
                        .arg(serverCount)
                        .arg(local)
                        .arg(reset));
    }
  } catch (const std::exception& error) {
    // The failure ends here, so the start-up job that awaits this call still goes on to its sync
    // run.
    logError(kBackfillTag, QStringLiteral("reconcile skipped: ") + QString::fromUtf8(error.what()));
    co_return 0;
  }
  co_return reset;
}

QCoro::Task<qint64> CloudSyncService::reconcileLocationsBackfill() {
  if (!_cloudEnabled || _database.isLocationBackfillDone()) co_return 0;
  // With no positive media id in the backlog the sweep is closed at once, without reading a page.
  if (_database.getMaxMediaIdInBacklog() <= 0) {
    _database.setLocationBackfillDone();
    co_return 0;
  }
  qint64 patched = 0;
  // Kept only in memory: a sweep that ends early starts again from the first media id next time.
  qint64 cursor = 0;
  bool aborted = false;
  for (;;) {
    // All places of an item come in one page, so paging after the last media id loses none.
    const std::vector<CloudLocationBacklogEntry> page = _database.getCloudSyncedMediaLocationBacklog(cursor, kBackfillPage);
    if (page.empty()) break;
    for (const CloudLocationBacklogEntry& entry : page) {
      // The mode can be switched off while a patch is awaited, so it is checked again before each
      // send.
      if (!_cloudEnabled) break;
      // Capturing the loop's entry by reference works because the patch is awaited before the loop
      // moves on.
      const PatchResult result = co_await patchOne([&]() -> QCoro::Task<void> {
        co_await _api.patchCloudLocation(entry.fileHash, entry.country, entry.name);
      });
      // Moves on whatever the outcome, so an entry that cannot be sent does not bring the same
      // page back forever.
      cursor = entry.mediaId;
      if (result.outcome == PatchOutcome::sent) {
        ++patched;
      } else if (result.outcome == PatchOutcome::skipped) {
        logInfo(kBackfillTag, QStringLiteral("backfill skip 404 hash=%1: %2").arg(entry.fileHash, result.text));
      } else if (result.outcome == PatchOutcome::aborted) {
        logError(kBackfillTag, QStringLiteral("backfill abort auth=") + result.text);
        // Ends the whole sweep, since the entries after it would go out with the same session; the
        // other outcomes concern one entry.
        aborted = true;
        break;
      } else {
        logError(kBackfillTag, QStringLiteral("backfill error hash=%1: %2").arg(entry.fileHash, result.text));
      }
    }
    // A page below the full size is the last one, which saves a query that would come back empty.
    if (aborted || !_cloudEnabled || page.size() < static_cast<size_t>(kBackfillPage)) break;
  }
  if (!aborted && _cloudEnabled) {
    // Asks for a single item, enough to know that places are still being found. Closing the sweep
    // now would leave those found later unsent by it.
    if (!_database.getMediaMissingLocations(1).empty()) {
      logInfo(kBackfillTag, QStringLiteral("location backfill: enrichment incomplete — gate NOT flipped (patched=%1 so far; "
                                   "retries next boot)")
                        .arg(patched));
    } else {
      _database.setLocationBackfillDone();
    }
  }
  logInfo(kBackfillTag, QStringLiteral("location backfill complete: patched=%1 cursor=%2 fatal=%3")
                    .arg(patched)
                    .arg(cursor)
                    .arg(backfillYesNo(aborted)));
  co_return patched;
}

QCoro::Task<qint64> CloudSyncService::reconcileCloudIdentifiersBackfill() {
  if (!_cloudEnabled || _database.isCloudIdentifierBackfillDone()) co_return 0;
  qint64 patched = 0;
  qint64 cursor = 0;
  bool aborted = false;
  for (;;) {
    // The page size is the database's own default here, so the test for the last page below must
    // use that same constant.
    const std::vector<CloudIdentifierBacklogEntry> page = _database.getCloudSyncedMediaCloudIdentifierBacklog(cursor);
    if (page.empty()) break;
    for (const CloudIdentifierBacklogEntry& entry : page) {
      if (!_cloudEnabled) break;
      const PatchResult result = co_await patchOne([&]() -> QCoro::Task<void> {
        co_await _api.patchCloudIdentifier(entry.fileHash, entry.cloudIdentifier);
      });
      cursor = entry.mediaId;
      if (result.outcome == PatchOutcome::sent) {
        ++patched;
      } else if (result.outcome == PatchOutcome::skipped) {
        logInfo(kBackfillTag, QStringLiteral("cid backfill skip 404 hash=%1: %2").arg(entry.fileHash, result.text));
      } else if (result.outcome == PatchOutcome::aborted) {
        logError(kBackfillTag, QStringLiteral("cid backfill abort auth=") + result.text);
        aborted = true;
        break;
      } else {
        logError(kBackfillTag, QStringLiteral("cid backfill error hash=%1: %2").arg(entry.fileHash, result.text));
      }
    }
    if (aborted || !_cloudEnabled || page.size() < static_cast<size_t>(DatabaseService::kCloudIdentifierBacklogPage)) {
      break;
    }
  }
  if (!aborted && _cloudEnabled) {
    // Same gate as for places: one asset still without an identifier keeps the sweep open for the
    // next start.
    if (!_database.getPhotoKitAssetIdsMissingCloudIdentifier(1).empty()) {
      logInfo(kBackfillTag, QStringLiteral("cid backfill: sweep incomplete — gate NOT flipped (patched=%1 so far; retries "
                                   "next boot)")
                        .arg(patched));
    } else {
      _database.setCloudIdentifierBackfillDone();
    }
  }
  logInfo(kBackfillTag, QStringLiteral("cid backfill complete: patched=%1 cursor=%2 fatal=%3")
                    .arg(patched)
                    .arg(cursor)
                    .arg(backfillYesNo(aborted)));
  co_return patched;
}

}  // namespace zentu
