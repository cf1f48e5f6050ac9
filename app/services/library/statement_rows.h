// SPDX-License-Identifier: GPL-3.0-or-later
// What several of the store's aggregate files read from a statement's rows, and the text
// conversions they share.
#pragma once

#include "app/models/media_id_sets.h"
#include "app/models/media_item.h"
#include "app/services/library/database_service.h"
#include "app/services/library/sqlite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include <string_view>
#include <vector>

namespace zentu {

// The first column of every row, as ids.
inline std::vector<qint64> idColumn(Statement& st) {
  std::vector<qint64> ids;
  while (st.step()) ids.push_back(st.columnInt64(0));
  return ids;
}

// Rows of (key id, media id): the media ids of each key.
inline MediaIdSets mediaIdSets(Statement& st) {
  MediaIdSets sets;
  while (st.step()) sets[st.columnInt64(0)].insert(st.columnInt64(1));
  return sets;
}

// Every row as a media item.
inline std::vector<MediaItem> mediaRows(Statement& st) {
  std::vector<MediaItem> items;
  while (st.step()) items.push_back(DatabaseService::_rowToMedia(st.row()));
  return items;
}

// A list of texts as a compact JSON array, as the store keeps such lists.
inline QString jsonTextList(const QStringList& texts) {
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

inline QString fromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace zentu
