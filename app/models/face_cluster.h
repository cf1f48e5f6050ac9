// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/models/library_part.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zentu {

class SqlRow;

// One person: a cluster of faces with its name, picture and cloud identity.
struct FaceCluster {
  std::optional<qint64> id;  // absent before insertion
  std::optional<QString> name;  // absent or empty = unnamed
  qint64 photoCount = 0;        // distinct photos; copies with one perceptual hash count once
  std::optional<qint64> representativeFaceId;
  bool hidden = false;
  std::optional<qint64> nameAnchorFaceId;  // keeps a name or hidden flag across re-clustering
  std::optional<QString> personId;         // the person's id in the cloud
  qint64 createdAt = 0;                    // Unix seconds

  // Builds a cluster from a whole face_clusters row. A NULL photo_count reads 0 and a NULL
  // hidden false; a created_at that is not an integer, or a person_dirty that is neither an
  // integer nor NULL, throws.
  static FaceCluster fromRow(const SqlRow& row);

  bool operator==(const FaceCluster&) const = default;
};

// Which clusters getAllFaceClusters lists.
struct FaceClusterOptions {
  qint64 minPhotos = 1;
  std::optional<bool> hidden;  // only hidden (true) or only visible (false) clusters; absent = both
  bool namedOnly = false;
  // Only the clusters seen in fewer than two photos and without a name (true), or only the
  // others (false); absent = both.
  std::optional<bool> seenOnce;
  // Whose photos count and picture a person: the whole library's kept counts, or one part's.
  LibraryPart part = LibraryPart::wholeLibrary;
};

// The people found: visible, in one photo at least, and seen in two photos or more or named. The
// People page lists them first, and its counts (the Settings entry, the page's found line) count
// them, so that all say the same. Only the public part's photos count: the People page, the browse
// lists and every count of people are the public side.
inline constexpr FaceClusterOptions kFoundPeople{
    .minPhotos = 1, .hidden = false, .seenOnce = false, .part = LibraryPart::publicPart};

// The people Home's People menu lists, and so the people its tile counts: visible, named, and in
// one photo at least. An unnamed person has nothing to be listed by there.
inline constexpr FaceClusterOptions kNamedPeople{
    .minPhotos = 1, .hidden = false, .namedOnly = true, .part = LibraryPart::publicPart};

// One person as the cloud snapshot shows it: only photos of public, cloud-included folders count.
struct FaceClusterSnapshotEntry {
  qint64 localClusterId = 0;
  std::optional<QString> name;
  qint64 photoCount = 0;  // distinct file hashes among those photos
  bool hidden = false;
  QStringList memberFileHashes;

  bool operator==(const FaceClusterSnapshotEntry&) const = default;
};

}  // namespace zentu
