// A library of any size (a million items and more) made without indexing as many files: the
// library is created, migrated and given its settings, people, places and trips by the
// program's own store code; the rows whose number grows with it (media, vectors, faces, trip
// links) are written with the same columns through prepared statements of their own (the store
// prepares its statement again for each row), as a long-settled library holds them; and
// every row points at a real file whose size and modification time match it, so that the
// program's start (the prune of rows outside the scan folders, the watcher's catch-up, the
// rebase of thumbnail paths) finds it in step and leaves it as it is.
//
// The items are photos (one in 25 a video, its poster only) taken ten minutes apart, in one
// folder per day (year/month/day) under the one watched scan folder. The newest `ownFiles`
// items are small JPEG files of their own; every other item's file and thumbnail are hard links
// to a few shared small JPEGs kept outside the scan folder (at most 50,000 links to each), so a
// million items cost little disk beyond their directory entries. Each item has a search vector
// of 768 values of the search model, a caption, a camera, a place for one in three, a face
// (with its 512-value vector, in a named or unnamed person) on one in twenty, trips of
// consecutive days and entity clusters; every item is marked as done by the indexer's later
// passes (face detection, entities, transcripts, rotation probe, fingerprints; its folder is not
// shared with the cloud, so nothing is sent) and the faces as grouped at the last full regroup,
// so nothing waits at the start. The library is at the current schema: its start migrates nothing.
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
