// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Records of the cloud mode's state in the library: how far the copy has come and the backlogs
// of details the cloud still lacks for items it already holds.

#include <QString>

#include <optional>

namespace zentu {

// Media rows the cloud accepted, out of all media rows (private and excluded folders included).
struct CloudSyncProgress {
  qint64 synced = 0;
  qint64 total = 0;
  bool operator==(const CloudSyncProgress&) const = default;
};

// A synced photo-library item whose cloud identifier the cloud may not know yet.
struct CloudIdentifierBacklogEntry {
  QString cloudIdentifier;
  QString fileHash;
  qint64 mediaId = 0;
  bool operator==(const CloudIdentifierBacklogEntry&) const = default;
};

// One place linked to a synced item; an item linked to several places gives one entry each.
struct CloudLocationBacklogEntry {
  std::optional<QString> country;
  QString fileHash;
  qint64 mediaId = 0;
  QString name;
  bool operator==(const CloudLocationBacklogEntry&) const = default;
};

}  // namespace zentu
