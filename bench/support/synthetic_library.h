// SPDX-License-Identifier: GPL-3.0-or-later
// A library of any size (a million items and more) made without indexing as many files: the
// library is created, migrated and given its settings, people and places by the program's own
// store code and its trips by the program's own trip detection; the rows whose number grows with
// it (media, vectors, faces) are written with the same columns through prepared statements of
// their own (the store prepares its statement again for each row), as a long-settled library
// holds them; and every row points at a real file whose size and modification time match it,
// so that the program's start (the prune of rows outside the scan folders, the watcher's
// catch-up, the rebase of thumbnail paths) finds it in step and leaves it as it is.
//
// The items are photos (one in 25 a video, its poster only) taken ten minutes apart, in one
// folder per day (year/month/day) under the one watched scan folder. The newest `ownFiles`
// items are small JPEG files of their own; every other item's file and thumbnail are hard links
// to a few shared small JPEGs kept outside the scan folder (at most 50,000 links to each), so a
// million items cost little disk beyond their directory entries. Each item has a search vector
// of 768 values of the search model, a caption and a camera; one in twenty has a face (with its
// 512-value vector, in a named or unnamed person); there are entity clusters. One item in three
// was taken at home (a few places close together); every five and a half days, five hours of
// items were taken on a trip to a town far away, each of them with its position, as are all
// items of the six hours around it, so that the trips the library holds are those the start's
// detection finds again. Every item with a position is linked to the place there.
//
// Every item is marked as done by the indexer's later passes (face detection, entities,
// transcripts, rotation probe, fingerprints) and the faces as grouped at the last full regroup,
// so nothing waits at the start. The scan folder is not included in the cloud mode, so no item
// was ever sent: a library holds items marked as sent only through the sync run, which first
// notes the cloud format they were sent in (without that note, the start sends them all again).
// The library is at the current schema: its start migrates nothing.
#pragma once

#include <QString>

#include <functional>
#include <string>

namespace zentu::bench::synthetic_library {

struct Layout {
  QString photos;    // the scan folder, made here
  QString shared;    // the shared files' folder, outside `photos`, on the same file system
  QString dataRoot;  // the program's data folder (AppFolders' root), made here
  QString textModel; // the search model's query encoder, put where the program finds it downloaded
  int items = 0;
  int ownFiles = 500;
};

// Writes the files and the library, printing "setup:" lines; `fail` ends the program.
void make(const Layout& layout, const std::function<void(const std::string&)>& fail);

}  // namespace zentu::bench::synthetic_library
