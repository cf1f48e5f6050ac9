// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/assistant_controller.h"

#include "app/screens/assistant/assistant_previews.h"
#include "app/screens/assistant/handoff_redemption.h"
#include "app/services/cloud/analytics_service.h"
#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace zentu {

namespace {

// Feeds the assistant page by merging searches from the cloud with those in the local database,
// and by mirroring the cloud's favorites and collections into that database before reading them
// back. A start or a resume of the app launches two independent pulls, which fill the members the
// page reads and then emit changed(). Each pull is a detached coroutine that may outlive the
// controller, so it checks a QPointer after its await before touching members again. Redeeming a
// search or a pasted code takes another path: a browse filter is built from the database, reported
// to analytics and handed to the openHandoff callback.
const QString kAssistantTag = QStringLiteral("assistant");

// The task is passed as a parameter, not captured, so it lives in the coroutine's own frame after
// the lambda is gone. Nobody awaits the result, so an exception that escapes a pull ends here as a
// log line.
void runDetached(QCoro::Task<void> task) {
  [](QCoro::Task<void> running) -> QCoro::Task<void> {
    try {
      co_await std::move(running);
    } catch (const std::exception& e) {
      logError(kAssistantTag, QStringLiteral("assistant pull ended with an error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
      logError(kAssistantTag, QStringLiteral("assistant pull ended with an unknown error"));
    }
  }(std::move(task));
}

// Milliseconds since the epoch of an ISO-8601 time; 0 for a text that is no time. Fractions
// finer than milliseconds (the cloud writes microseconds) are cut to milliseconds first.
qint64 creationMs(const QString& text) {
  // Matches only fractions of four digits or more: "10:00:00.123456Z" becomes "10:00:00.123Z",
  // while ".123" stays as it is.
  static const QRegularExpression longFraction(QStringLiteral("(\\.\\d{3})\\d+"));
  QString normalised = text.trimmed();
  normalised.replace(longFraction, QStringLiteral("\\1"));
  QDateTime time = QDateTime::fromString(normalised, Qt::ISODateWithMs);
  if (!time.isValid()) return 0;
  // A time without zone is read as UTC, as the cloud and the local log mean it.
  if (time.timeSpec() == Qt::LocalTime) time.setTimeSpec(Qt::UTC);
  // A text with its own offset keeps it, so 10:00+02:00 counts as 08:00 UTC and compares correctly
  // with times from other sources.
  return time.toMSecsSinceEpoch();
}

// Yields the first preview found among the hashes, or nullopt when there is none, which includes
// an empty list.
std::optional<QString> coverOf(DatabaseService& database, const std::vector<QString>& fileHashes) {
  std::vector<QString> found = previewThumbnails(database, fileHashes, 1);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace

// Both functions hold the service by reference, so it must outlive the returned object and every
// copy of its functions.
AssistantCloud AssistantCloud::over(ApiService& api) {
  return AssistantCloud{
      .fetchSearches = [&api] { return api.fetchAssistantSearches(); },
      .fetchOrganization = [&api] { return api.fetchCloudOrganization(); },
  };
}

AssistantController::AssistantController(AssistantInputs inputs, QObject* parent)
    : QObject(parent), _in(std::move(inputs)) {
  if (_in.lifecycle && _in.lifecycle->add) {
    // The callback holds a guarded pointer, so a state change delivered after the controller is
    // gone does nothing.
    QPointer<AssistantController> guard(this);
    _lifecycleId = _in.lifecycle->add([guard](engine::LifecycleState state) {
      if (guard) guard->onLifecycle(state);
    });
  }
}

AssistantController::~AssistantController() {
  // An id exists only if the constructor found a lifecycle to register with, so testing the id
  // also covers the lifecycle pointer.
  if (_lifecycleId && _in.lifecycle->remove) _in.lifecycle->remove(*_lifecycleId);
}

void AssistantController::start() {
  if (_in.loader) {
    try {
      // A document that fails to load or parse leaves its message in _documentError, and the pulls
      // below still run.
      _document = parseMcpDoc(_in.loader(kMcpReferenceDocument));
    } catch (const std::exception& failure) {
      _documentError = QString::fromUtf8(failure.what());
    }
  }
  refresh();
}

void AssistantController::refresh() {
  runDetached(_pullSearches());
  runDetached(_pullOrganization());
}

// Only a resume counts, and at most one per kForegroundRefreshMs leads to a refresh. A resume that
// comes too early leaves the stamp alone, so frequent switching cannot put the next refresh off
// for ever.
void AssistantController::onLifecycle(engine::LifecycleState state) {
  if (state != engine::LifecycleState::resumed) return;
  const qint64 now = _in.clock.nowMs();
  if (now - _lastForegroundRefreshMs < kForegroundRefreshMs) return;
  _lastForegroundRefreshMs = now;
  refresh();
}

// Newest first, with undated searches keyed 0. Nothing is deduplicated: a search present in both
// lists appears twice.
std::vector<AssistantSearch> AssistantController::mergeSearches(std::vector<AssistantSearch> local,
                                                                std::vector<AssistantSearch> cloud) {
  std::vector<std::pair<qint64, AssistantSearch>> keyed;
  keyed.reserve(local.size() + cloud.size());
  for (auto* list : {&local, &cloud}) {
    for (AssistantSearch& search : *list) {
      // The key is read before the search is moved from, and is computed once per search instead
      // of at each comparison.
      const qint64 key = creationMs(search.createdAt);
      keyed.emplace_back(key, std::move(search));
    }
  }
  // Stability keeps local ahead of cloud on equal times: local 200, 0 and cloud 200, 300 give
  // cloud 300, local 200, cloud 200, local 0.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<AssistantSearch> merged;
  merged.reserve(keyed.size());
  for (auto& entry : keyed) merged.push_back(std::move(entry.second));
  return merged;
}

QCoro::Task<void> AssistantController::_pullSearches() {
  QPointer<AssistantController> guard(this);
  // Set and announced before the await, so the page shows loading and drops the previous error
  // while the cloud answers.
  _loading = true;
  _loadError.reset();
  _cloudAccessOff = false;
  emit changed();

  std::vector<AssistantSearch> cloud;
  std::optional<QString> failure;
  bool cloudAccessOff = false;
  // Without an account only the cloud request is skipped; local searches are still read and shown.
  if (!needsAccount()) {
    try {
      std::vector<AssistantSearch> fetched = co_await _in.cloud.fetchSearches();
      cloud = std::move(fetched);
    } catch (const ApiException& error) {
      cloudAccessOff = error.kind() == ApiException::Kind::cloudNotEnabled;
      failure = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
  }
  // The controller may have been destroyed during the await. No further await follows, so this one
  // check covers the rest.
  if (!guard) co_return;
  if (failure) logInfo(kAssistantTag, QStringLiteral("cloud assistant searches unavailable: ") + *failure);

  std::vector<AssistantSearch> local;
  try {
    local = _in.database.getLocalAssistantSearches();
  } catch (const std::exception& error) {
    // A row the local program wrote badly must not leave the page loading for ever.
    logError(kAssistantTag, QStringLiteral("reading local assistant searches failed: ") + QString::fromUtf8(error.what()));
  }
  std::vector<AssistantSearch> merged = mergeSearches(std::move(local), std::move(cloud));
  const qint64 count = static_cast<qint64>(merged.size());
  // Cloud trouble reaches the page only when there is nothing to list. With two local searches and
  // a failed fetch, both members stay clear; with none, disabled access sets the flag and any
  // other failure sets the error text.
  _cloudAccessOff = merged.empty() && cloudAccessOff;
  _loadError = merged.empty() && !cloudAccessOff ? failure : std::nullopt;
  // A few indexed look-ups per shown search; the decoding of the thumbnails is the cache's.
  _searchPreviews.clear();
  // Entry i belongs to search i of the merged list, and only the first kShownSearches get
  // previews.
  for (size_t i = 0; i < std::min<size_t>(merged.size(), kShownSearches); ++i) {
    _searchPreviews.push_back(previewThumbnails(_in.database, merged[i].fileHashes, kSearchPreviews));
  }
  _searches = std::move(merged);
  _loading = false;
  emit changed();
  _in.analytics.track(QStringLiteral("assistant_search_pulled"), QJsonObject{{QStringLiteral("count"), count}});
}

// The page is always filled from the database, so without an account or after a failed fetch it
// shows the last stored organization.
QCoro::Task<void> AssistantController::_pullOrganization() {
  QPointer<AssistantController> guard(this);
  std::optional<AssistantOrganization> fetched;
  if (!needsAccount()) {
    try {
      AssistantOrganization organization = co_await _in.cloud.fetchOrganization();
      fetched = std::move(organization);
    } catch (const std::exception& error) {
      logInfo(kAssistantTag, QStringLiteral("cloud organization unavailable: ") + QString::fromUtf8(error.what()));
    }
  }
  if (!guard) co_return;
  // An organization that arrived empty still replaces the stored one; only a missing answer leaves
  // it untouched.
  if (fetched) {
    try {
      _in.database.replaceAssistantOrganization(*fetched);
    } catch (const std::exception& error) {
      // The stored copy stays as it was and is shown below.
      logError(kAssistantTag, QStringLiteral("storing the organization failed: ") + QString::fromUtf8(error.what()));
    }
  }
  _favorites = _in.database.getAssistantFavorites();
  _collections = _in.database.getAssistantCollections();
  std::vector<QString> favoriteHashes;
  for (const AssistantFavorite& favorite : _favorites) favoriteHashes.push_back(favorite.fileHash);
  _favoritesCover = coverOf(_in.database, favoriteHashes);
  _collectionCovers.clear();
  for (const AssistantCollection& collection : _collections) {
    std::vector<QString> hashes;
    for (const AssistantCollectionItem& item : collection.items) hashes.push_back(item.fileHash);
    // A collection without a preview still adds a nullopt, which keeps covers and collections
    // aligned by index.
    _collectionCovers.push_back(coverOf(_in.database, hashes));
  }
  emit changed();
}

// Searches past the previewed ones give an empty list, so callers may pass any index.
std::vector<QString> AssistantController::searchPreviews(size_t index) const {
  return index < _searchPreviews.size() ? _searchPreviews[index] : std::vector<QString>{};
}

std::optional<QString> AssistantController::collectionCover(size_t index) const {
  return index < _collectionCovers.size() ? _collectionCovers[index] : std::nullopt;
}

void AssistantController::openSettingsCloud() {
  if (_in.openSettingsCloud) _in.openSettingsCloud();
}

void AssistantController::redeemSearch(const AssistantSearch& search) {
  const QString deviceId = _in.database.getOrCreateDeviceId();
  const HandoffBrowseFilter filter = filterForSearch(_in.database, search, deviceId);
  _emitRedemption(filter.foundCount, filter.requestedCount, QStringLiteral("pull"));
  if (_in.openHandoff) _in.openHandoff(filter);
}

// Unlike a redemption, this opens the files without sending an analytics event.
void AssistantController::openHashes(const QString& label, const std::vector<QString>& fileHashes) {
  if (fileHashes.empty()) return;
  const HandoffBrowseFilter filter = filterForHashes(_in.database, label, fileHashes);
  if (_in.openHandoff) _in.openHandoff(filter);
}

void AssistantController::redeemPasted(const QString& text) {
  // Nothing pasted is not a mistake: the line under the field keeps its hint.
  if (text.trimmed().isEmpty()) {
    clearPasteError();
    return;
  }
  std::variant<HandoffBrowseFilter, QString> outcome = filterForPastedCode(_in.database, text);
  // The variant holds either the filter or the error text to show; on an error nothing is tracked
  // or opened.
  if (const QString* error = std::get_if<QString>(&outcome)) {
    _pasteError = *error;
    emit pasteErrorChanged();
    return;
  }
  clearPasteError();
  const HandoffBrowseFilter& filter = std::get<HandoffBrowseFilter>(outcome);
  _emitRedemption(filter.foundCount, filter.requestedCount, QStringLiteral("copy_code"));
  if (_in.openHandoff) _in.openHandoff(filter);
}

void AssistantController::clearPasteError() {
  // Signals only when an error was really showing, so repeated calls cause no needless updates.
  if (!_pasteError) return;
  _pasteError.reset();
  emit pasteErrorChanged();
}

// The transport tells a search opened from the list ("pull") from a pasted code ("copy_code"); the
// outcome is derived from the two counts.
void AssistantController::_emitRedemption(qint64 foundCount, qint64 requestedCount, const QString& transport) {
  _in.analytics.track(QStringLiteral("assistant_search_redeemed"),
                      QJsonObject{{QStringLiteral("transport"), transport},
                                  {QStringLiteral("outcome"), redemptionOutcome(foundCount, requestedCount)},
                                  {QStringLiteral("found_count"), foundCount},
                                  {QStringLiteral("requested_count"), requestedCount}});
}

}  // namespace zentu
