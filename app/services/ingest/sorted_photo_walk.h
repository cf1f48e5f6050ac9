// SPDX-License-Identifier: GPL-3.0-or-later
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
// RealPathParts), judged against the library's folders given to it, by its real path and its
// identity: a private folder shown by a bind mount is told by its files' identities.
//
// It tells each directory it enters, with its stamp (DirectoryStamp). A directory that the
// caller's `unchanged` test passes has its files passed over unread (its folders are still
// entered); one that holds a link, or an entry of a type its listing does not say, always has
// its files read, since what a link leads to is not told by the directory's stamp; so does
// every directory while a private file has several names (see PrivateFileIdentities).
//
// Blocking (file-system calls): run it on a worker thread, one call at a time.

#include "app/models/directory_state.h"
#include "app/models/scan_folder.h"
#include "app/services/ingest/real_path_parts.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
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
  // A directory the walk entered and listed.
  struct Directory {
    QString path;  // without a trailing '/'
    DirectoryStamp stamp;
    bool filesRead = true;  // false: passed over as unchanged
    bool operator==(const Directory&) const = default;
  };
  // Whether the directory at `path` with this stamp is known unchanged; called on the walk's
  // thread.
  using UnchangedTest = std::function<bool(const QString& path, const DirectoryStamp& stamp)>;

  // `folder`: absolute and clean. A folder that cannot be listed yields nothing. Nothing is
  // read before the first call of next. `folders`: the library's, whose links are resolved then.
  // `identities`: where the private folders' identities are kept between walks (none: they are
  // collected for this walk).
  explicit SortedPhotoWalk(const QString& folder, std::vector<ScanFolder> folders = {}, UnchangedTest unchanged = {},
                           std::shared_ptr<PrivateIdentityCache> identities = nullptr);

  // The next photos in path order, at most `limit`; fewer at the end of the walk, or once it
  // entered `limit` directories (of which takeDirectories tells).
  std::vector<Photo> next(size_t limit);
  bool atEnd() const { return _started && _levels.empty(); }
  // The directories entered since the last call, in the order they were entered: each before
  // any photo of it that next returned.
  std::vector<Directory> takeDirectories() { return std::exchange(_directories, {}); }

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
  UnchangedTest _unchanged;
  std::shared_ptr<PrivateIdentityCache> _identities;
  RealPathParts _parts;
  std::vector<Directory> _directories;
  bool _started = false;
  std::vector<Level> _levels;
};

}  // namespace zentu
