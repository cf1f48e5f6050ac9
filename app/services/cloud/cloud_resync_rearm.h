// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Once per start, brings the cloud copy of the library in step with two changes of its format:
// rows synced before the current format are marked for upload again (once per format marker,
// which a library's first sync writes too), and the list of folders the cloud mode includes is
// pushed whenever it changed since the last push that succeeded.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <vector>

namespace zentu {

class ApiService;
class DatabaseService;
struct ScanFolder;

// What the cloud is told of this device's folders: the paths it includes (sorted), and the paths
// it may know of, those the included ones are checked against. A private folder is in neither.
struct CloudFolderLists {
  QStringList included;
  QStringList known;
};
CloudFolderLists cloudFolderLists(const std::vector<ScanFolder>& folders);

// "v223:" and the included folders' paths, sorted, joined by line feeds. A folder is included
// when the cloud mode includes it and it is not private; the folders' order does not matter.
QString cloudInclusionMarker(const std::vector<ScanFolder>& folders);

// Marks the rows synced before the current format for upload again, once per format marker; a
// library with no synced row gets the marker at once. It may read every row (until the marker is
// there): run it off the UI thread. Its failure is the store's.
void rearmCloudSyncedRows(DatabaseService& store);

// Called as rows are recorded as synced, before they are: while no row is synced yet, notes that
// every synced row is in the current format, so that the re-arm at the next start sends none of
// them again. A library holding synced rows without the note keeps them for the re-arm, as some
// may be of an older format. Reads every row while the note is missing.
void recordCurrentFormatBeforeFirstSync(DatabaseService& store);

// Pushes the included folders when they changed since the last push that succeeded; only while
// the cloud mode is on, as nothing of the folders is the cloud's business otherwise. It never
// fails: its error is logged and the push is tried again at the next start.
QCoro::Task<void> pushCloudInclusion(DatabaseService& store, ApiService& api);

}  // namespace zentu
