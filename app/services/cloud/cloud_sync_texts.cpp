// SPDX-License-Identifier: GPL-3.0-or-later
// Captions and transcripts kept in step both ways: pulled for synced items that lack them here,
// pushed for those the cloud lacks, per item as they are made and as backlog drains.

#include "app/services/cloud/cloud_sync_service.h"

#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"

namespace zentu {
namespace {

// Two opposite flows share one switch, _cloudEnabled, which the loops and the pushes test before
// going on. The pulls take a page of hashes from the database, ask the service for their texts and
// store what comes back, remembering in a skip set the hashes it had nothing for. The pushes
// handle one item at a time, and the drains feed them pages of pending ids through _drainBacklog,
// which reads their true or false as settled or failed. API errors caught here become log lines
// and outcomes, so a failed request ends a pull but costs a drain just one item.
const QString kTextsTag = QStringLiteral("cloud-sync");

// Up to `page` refs whose hash is not in `skip`, in the store's order.
std::vector<MediaHashRef> keepUnskipped(const std::vector<MediaHashRef>& candidates, const QSet<QString>& skip,
                                        int page) {
  std::vector<MediaHashRef> kept;
  for (const MediaHashRef& ref : candidates) {
    if (skip.contains(ref.fileHash)) continue;
    kept.push_back(ref);
    // Tested after the push, so page must be at least 1: with 0 the sizes would never be equal and
    // the whole list would be kept.
    if (kept.size() == static_cast<size_t>(page)) break;
  }
  return kept;
}

QStringList hashesOf(const std::vector<MediaHashRef>& refs) {
  QStringList hashes;
  for (const MediaHashRef& ref : refs) hashes.push_back(ref.fileHash);
  return hashes;
}

// How one push ended, decided outside the catch blocks.
enum class PushOutcome { sent, missingRow, refused, failed };

}  // namespace

// Returns how many captions were really stored. Pages stored before a failed request stay stored
// and counted; the failure just ends this run.
QCoro::Task<qint64> CloudSyncService::pullCaptions() {
  qint64 applied = 0;
  while (_cloudEnabled) {
    // The limit grows with the skip set because skipped rows may come first in the store's order.
    // With 30 hashes skipped, one row each, asking for 30 + kPullPage rows still leaves room for a
    // full page of fresh ones.
    const std::vector<MediaHashRef> kept =
        keepUnskipped(_database.getMediaNeedingCaptionPull(_noCloudCaption.size() + kPullPage), _noCloudCaption, kPullPage);
    if (kept.empty()) break;
    std::optional<std::map<QString, PulledCaption>> answer;
    bool notEnabled = false;
    try {
      std::map<QString, PulledCaption> pulled = co_await _api.pullCaptions(hashesOf(kept));
      // Filled only when the request succeeded. An empty map is a valid reply meaning that the
      // cloud has none of these captions; a failed request must not look the same, or the whole
      // page would land in the skip set.
      answer = std::move(pulled);
    } catch (const ApiCloudNotEnabledException&) {
      notEnabled = true;
    } catch (const ApiException& error) {
      logError(kTextsTag, QStringLiteral("caption pull failed (next run retries): ") + error.toString());
    } catch (const JsonFormatError& error) {
      logError(kTextsTag,
               QStringLiteral("caption pull reply unreadable (next run retries): ") + QString::fromUtf8(error.what()));
    } catch (const JsonTypeError& error) {
      logError(kTextsTag,
               QStringLiteral("caption pull reply unreadable (next run retries): ") + QString::fromUtf8(error.what()));
    }
    if (notEnabled) setCloudEnabled(false);
    if (!answer) break;
    // Walks the refs asked for, not the reply, so that hashes missing from the reply are noticed
    // and two items sharing one hash both get its caption.
    for (const MediaHashRef& ref : kept) {
      const auto found = answer->find(ref.fileHash);
      if (found == answer->end()) {
        // Keeps the next round from asking for this hash again, since the item still lacks a
        // caption in the database.
        _noCloudCaption.insert(ref.fileHash);
        continue;
      }
      const QString source = found->second.captionSource.value_or(QStringLiteral("cloud"));
      // The count and the callback depend on the database reporting that it applied the caption,
      // so listeners hear nothing about an item it turned down.
      if (_database.applyPulledCaption(ref.mediaId, found->second.caption, source)) {
        ++applied;
        if (_onCaptionPulled) _onCaptionPulled(ref.mediaId);
      }
    }
    // A page that is not full is taken as the end of the list, which saves another query.
    if (kept.size() < static_cast<size_t>(kPullPage)) break;
  }
  if (applied > 0) logInfo(kTextsTag, QStringLiteral("caption pull applied %1 captions").arg(applied));
  co_return applied;
}

// Same loop as pullCaptions with a skip set of its own and no callback. A hash that is in the
// reply with an empty segment list counts as found: it goes to applyPulledTranscript and not into
// the skip set.
QCoro::Task<qint64> CloudSyncService::pullTranscripts() {
  qint64 applied = 0;
  while (_cloudEnabled) {
    const std::vector<MediaHashRef> kept = keepUnskipped(
        _database.getMediaNeedingTranscriptPull(_noCloudTranscript.size() + kPullPage), _noCloudTranscript, kPullPage);
    if (kept.empty()) break;
    std::optional<std::map<QString, std::vector<PulledTranscriptSegment>>> answer;
    bool notEnabled = false;
    try {
      std::map<QString, std::vector<PulledTranscriptSegment>> pulled = co_await _api.pullTranscripts(hashesOf(kept));
      answer = std::move(pulled);
    } catch (const ApiCloudNotEnabledException&) {
      notEnabled = true;
    } catch (const ApiException& error) {
      logError(kTextsTag, QStringLiteral("transcript pull failed (next run retries): ") + error.toString());
    } catch (const JsonFormatError& error) {
      logError(kTextsTag,
               QStringLiteral("transcript pull reply unreadable (next run retries): ") + QString::fromUtf8(error.what()));
    } catch (const JsonTypeError& error) {
      logError(kTextsTag,
               QStringLiteral("transcript pull reply unreadable (next run retries): ") + QString::fromUtf8(error.what()));
    }
    if (notEnabled) setCloudEnabled(false);
    if (!answer) break;
    for (const MediaHashRef& ref : kept) {
      const auto found = answer->find(ref.fileHash);
      if (found == answer->end()) {
        _noCloudTranscript.insert(ref.fileHash);
        continue;
      }
      if (_database.applyPulledTranscript(ref.mediaId, found->second)) ++applied;
    }
    if (kept.size() < static_cast<size_t>(kPullPage)) break;
  }
  if (applied > 0) logInfo(kTextsTag, QStringLiteral("transcript pull applied %1 transcripts").arg(applied));
  co_return applied;
}

QCoro::Task<void> CloudSyncService::drainCaptionBacklog() {
  co_await _drainBacklog(
      QStringLiteral("caption"),
      [this](qint64 limit) {
        std::vector<qint64> ids;
        for (const MediaItem& item : _database.getCaptionsNotSyncedToCloud(limit)) {
          // An item without an id cannot be named to syncCaption, so it is left out of the page.
          if (item.id) ids.push_back(*item.id);
        }
        return ids;
      },
      [this](qint64 mediaId) { return syncCaption(mediaId); });
}

QCoro::Task<void> CloudSyncService::drainTranscriptBacklog() {
  co_await _drainBacklog(
      QStringLiteral("transcript"),
      [this](qint64 limit) {
        std::vector<qint64> ids;
        for (const MediaHashRef& ref : _database.getTranscriptsNotSyncedToCloud(limit)) ids.push_back(ref.mediaId);
        return ids;
      },
      [this](qint64 mediaId) { return syncTranscript(mediaId); });
}

// The callables are taken by value so that they live in this coroutine's frame across every
// suspension. push returns true when an item needs no more work and false when it should wait for
// a later drain.
QCoro::Task<void> CloudSyncService::_drainBacklog(QString what, std::function<std::vector<qint64>(qint64)> pending,
                                                  std::function<QCoro::Task<bool>(qint64)> push) {
  // Lives for one drain only: a failed item is not tried again in this run, but the next drain
  // starts with it as pending.
  QSet<qint64> failed;
  qint64 settled = 0;
  std::vector<qint64> previous;
  while (_cloudEnabled) {
    std::vector<qint64> kept;
    // Failed items remain pending in the database, so the limit is raised by their number to reach
    // the ones behind them.
    for (const qint64 id : pending(failed.size() + kDrainPage)) {
      if (!failed.contains(id)) kept.push_back(id);
      if (kept.size() == static_cast<size_t>(kDrainPage)) break;
    }
    // An item settled without its flag (it changed meanwhile) would come back for ever.
    if (kept.empty() || kept == previous) break;
    // Example: of page {4, 7}, 4 settles without its flag and 7 fails. The next page is {4}, which
    // differs, so 4 is pushed once more; then {4} comes again, equals previous and ends the loop.
    previous = kept;
    for (const qint64 id : kept) {
      // The mode may go off during an earlier push. The sync methods return false then, so going
      // on would count the rest of the page as failed.
      if (!_cloudEnabled) break;
      const bool done = co_await push(id);
      if (done) {
        ++settled;
      } else {
        failed.insert(id);
      }
    }
  }
  if (settled > 0 || !failed.isEmpty()) {
    logInfo(kTextsTag,
            QStringLiteral("%1 backlog drain: settled=%2 failed=%3").arg(what).arg(settled).arg(failed.size()));
  }
}

// True means settled, which covers a successful push as well as an item with nothing to push:
// gone, not synced, not eligible or without a caption. Those early exits set no flag. False leaves
// the item for a later drain.
QCoro::Task<bool> CloudSyncService::syncCaption(qint64 mediaId) {
  if (!_cloudEnabled) co_return false;
  const std::optional<MediaItem> item = _database.getMediaById(mediaId);
  if (!item || item->cloudSynced != 1) co_return true;
  // A folder made private or taken out of the cloud mode after the item was synced keeps its
  // flag; what is made of its items now stays here.
  if (!_database.isMediaCloudEligible(mediaId)) co_return true;
  const std::optional<QString> caption = _database.getCaption(mediaId);
  if (!caption) co_return true;
  PushOutcome outcome = PushOutcome::sent;
  QString text;
  try {
    co_await _api.patchCloudCaption(item->fileHash, *caption);
  } catch (const ApiBadRequestException& error) {
    // A 404 becomes missingRow, which is settled below because repeating the push would meet the
    // same missing row. Any other status of this exception, such as 400, is refused and stays
    // pending.
    outcome = error.statusCode() == 404 ? PushOutcome::missingRow : PushOutcome::refused;
    text = error.toString();
  } catch (const ApiException& error) {
    outcome = PushOutcome::failed;
    text = error.toString();
  }
  switch (outcome) {
    case PushOutcome::sent:
      _database.markCloudCaptionSynced(mediaId);
      co_return true;
    case PushOutcome::missingRow:
      _database.markCloudCaptionSynced(mediaId);
      logInfo(kTextsTag, QStringLiteral("patchCaption: cloud row missing for media=%1 hash=%2; marked synced to stop retrying")
                        .arg(mediaId)
                        .arg(item->fileHash));
      co_return true;
    case PushOutcome::refused:
      // The error text is filled in last, so a percent sign followed by a digit inside it is not
      // taken for a placeholder.
      logError(kTextsTag, QStringLiteral("patchCaption failed media=%1: %2").arg(mediaId).arg(text));
      co_return false;
    case PushOutcome::failed:
      logError(kTextsTag, QStringLiteral("patchCaption error media=%1: %2").arg(mediaId).arg(text));
      co_return false;
  }
  // Each enumerator returns above; this gives the coroutine a result on the path after the switch.
  co_return false;
}

// Follows syncCaption's rules for true and false, with the transcript's own flag.
QCoro::Task<bool> CloudSyncService::syncTranscript(qint64 mediaId) {
  if (!_cloudEnabled) co_return false;
  const std::optional<MediaItem> item = _database.getMediaById(mediaId);
  if (!item || item->cloudSynced != 1) co_return true;
  if (!_database.isMediaCloudEligible(mediaId)) co_return true;
  // There is no early exit for an empty list, unlike a missing caption: it is sent as it is.
  std::vector<TranscriptSegmentRecord> segments = _database.getTranscriptForMedia(mediaId);
  PushOutcome outcome = PushOutcome::sent;
  QString text;
  try {
    co_await _api.putCloudTranscript(item->fileHash, std::move(segments));
  } catch (const ApiBadRequestException& error) {
    outcome = error.statusCode() == 404 ? PushOutcome::missingRow : PushOutcome::refused;
    text = error.toString();
  } catch (const ApiException& error) {
    outcome = PushOutcome::failed;
    text = error.toString();
  }
  switch (outcome) {
    case PushOutcome::sent:
      _database.markTranscriptSynced(mediaId);
      co_return true;
    case PushOutcome::missingRow:
      _database.markTranscriptSynced(mediaId);
      logInfo(kTextsTag, QStringLiteral("putTranscript: cloud row missing for media=%1; marked synced to stop retrying")
                        .arg(mediaId));
      co_return true;
    case PushOutcome::refused:
      logError(kTextsTag, QStringLiteral("putTranscript failed media=%1: %2").arg(mediaId).arg(text));
      co_return false;
    case PushOutcome::failed:
      logError(kTextsTag, QStringLiteral("putTranscript error media=%1: %2").arg(mediaId).arg(text));
      co_return false;
  }
  co_return false;
}

}  // namespace zentu
