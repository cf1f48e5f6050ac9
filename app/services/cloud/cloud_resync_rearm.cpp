// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/cloud_resync_rearm.h"

#include "app/models/scan_folder.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"

#include <algorithm>
#include <exception>

namespace zentu {
namespace {

const QString kBootTag = QStringLiteral("boot");
const QString kCurrentResyncMarker = QStringLiteral("feature08-v5");

}  // namespace

CloudFolderLists cloudFolderLists(const std::vector<ScanFolder>& folders) {
  CloudFolderLists lists;
  for (const ScanFolder& folder : folders) {
    if (folder.isPrivate) continue;
    lists.known.append(folder.path);
    if (folder.cloudIncluded) lists.included.append(folder.path);
  }
  std::sort(lists.included.begin(), lists.included.end());
  return lists;
}

void rearmCloudSyncedRows(DatabaseService& store) {
  // The flags first: the count reads every row.
  if (store.isCloudResyncPending()) return;
  if (store.getCloudResyncSchemaMarker() == kCurrentResyncMarker) return;
  // A library that holds no synced row can only gain them through this build's sync, in the
  // current format: noted now, so that the look (a pass over every row of a library never
  // synced, 1.7 s at a million items before the first frame) is not taken again at every start.
  // A library with synced rows answers at its first: counting them took 9 s cold at a million.
  if (!store.hasCloudSyncedMedia()) {
    store.setCloudResyncSchemaMarker();
    return;
  }
  const qint64 rearmed = store.markAllForCloudResync();
  store.setCloudResyncPending(true);
  store.setCloudResyncSchemaMarker();
  logInfo(kBootTag, QStringLiteral("re-armed %1 previously-synced rows for re-upload with folder_path "
                                   "populated.")
                        .arg(rearmed));
}

void recordCurrentFormatBeforeFirstSync(DatabaseService& store) {
  if (store.getCloudResyncSchemaMarker() == kCurrentResyncMarker) return;
  if (store.hasCloudSyncedMedia()) return;
  store.setCloudResyncSchemaMarker();
}

QCoro::Task<void> pushCloudInclusion(DatabaseService& store, ApiService& api) {
  const std::vector<ScanFolder> folders = store.listScanFolders();
  if (folders.empty()) co_return;
  const QString marker = cloudInclusionMarker(folders);
  if (store.getCloudInclusionSyncedMarker() == marker) co_return;
  QString failure;
  try {
    const QString deviceId = store.getOrCreateDeviceId();
    const CloudFolderLists lists = cloudFolderLists(folders);
    const QStringList answered = co_await api.setCloudIncludedFolders(lists.included, deviceId, lists.known);
    Q_UNUSED(answered);
    store.setCloudInclusionSyncedMarker(marker);
    logInfo(kBootTag, QStringLiteral("synced %1 included folder(s) to the server.").arg(lists.included.size()));
    co_return;
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  logError(kBootTag, QStringLiteral("server inclusion-list push failed: %1. Will retry on the next app "
                                    "launch.")
                         .arg(failure));
}

QString cloudInclusionMarker(const std::vector<ScanFolder>& folders) {
  return QStringLiteral("v223:") + cloudFolderLists(folders).included.join(QLatin1Char('\n'));
}

}  // namespace zentu
