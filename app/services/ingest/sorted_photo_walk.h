#pragma once

// Walks a folder tree in the byte order of the UTF-8 paths of its files, a batch at a time, so
// that what it finds can be merged with library rows read in the same order without holding
// either side whole.
//
// It yields the photo files (by the watcher's image extensions) that are regular files or links
// to one. It enters real folders only: a link to a folder is not followed (as the folder watcher
// follows none), and no photo-app bundle below the top folder is entered. Names that are not
// UTF-8 are walked under their bytes, as the library stores them. It holds the names of one folder per level of the walk.
// Each photo says whether it belongs to the other part of the library than its path (see
// RealPathParts), judged against the library's folders given to it.
//
// Blocking (file-system calls): run it on a worker thread, one call at a time.

#include "app/models/scan_folder.h"
#include "app/services/ingest/real_path_parts.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

namespace zentu {

class SortedPhotoWalk {
 public:
  struct Photo {
    QString path;
    qint64 size = 0;
    qint64 modifiedAt = 0;  // Unix seconds
    // Its real path lies in the other part: no row may be stored at `path`.
    bool elsewhere = false;
    bool operator==(const Photo&) const = default;
  };

  // `folder`: absolute and clean. A folder that cannot be listed yields nothing. Nothing is
  // read before the first call of next. `folders`: the library's, whose links are resolved then.
  explicit SortedPhotoWalk(const QString& folder, std::vector<ScanFolder> folders = {});

  // The next photos in path order, at most `limit`; fewer only at the end of the walk.
  std::vector<Photo> next(size_t limit);
  bool atEnd() const { return _started && _levels.empty(); }

 private:
  struct Entry {
    QByteArray key;  // the name, and a '/' for a folder
    bool isDirectory = false;
    bool isLink = false;  // or of a type the listing does not say
  };
  struct Level {
    QByteArray folder;  // with a trailing '/'
    QString realFolder;  // with links resolved and a trailing '/'; empty when that fails
    std::vector<Entry> entries;
    size_t next = 0;
  };

  void _enter(const QByteArray& folder);

  QByteArray _top;
  std::vector<ScanFolder> _folders;
  RealPathParts _parts;
  bool _started = false;
  std::vector<Level> _levels;
};

}  // namespace zentu
