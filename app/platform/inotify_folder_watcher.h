// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Watches folder trees for changes of their entries with inotify and collects them as
// (path, kind) records for the application's watcher channel.
//
// inotify watches one directory, not a tree, so each root gets a watch on every directory below
// it, kept in step as directories come and go: a directory created or moved in later gets its
// watches and is then listed, so that the files already in it (written before its watch
// existed, or brought in with it) are reported as created; a directory removed or moved away
// loses its watches; one renamed within the tree keeps them, and its record as created names
// its old path, also when it went into a folder made just before, which the kernel could not
// report it in (the listing of that folder finds it). A root that is removed or moved away is
// reported deleted and loses its watches. A root that is not there (gone so, or missing at the
// start) is waited for: the nearest folder above it that is there is watched for the next folder
// on the way to it, and once the root is back it gets its watches again and is reported created
// (a folder, alone: what it holds, complete or still coming, is for the owner to look at). A root
// on a disk that is unmounted ends its watching without a word. Symbolic links below a root are
// never followed, so a link loop cannot make the walk endless.
//
// Each root has a thread of its own, with its own inotify descriptor and a stop descriptor. The
// threads append their records under a mutex and call the notification once per read; the
// owner then takes the records on its own thread.
//
// The per-user number of watches is limited (fs.inotify.max_user_watches, as low as 8,192 on
// some systems, where 20,000 folders do not fit). A directory that cannot have its watch (at the
// limit, or refused for another reason) is left out with everything below it and reported as
// "unwatched" (once, with a log line per root that names the limit and how to raise it, or the
// reason): the watches already held stay, so the rest of the tree is watched as before, and the
// owner looks at the unwatched folders by other means. Folders whose
// changes were lost to an overflow of the kernel's queue are reported as "rescan".
//
// Starting and stopping are requests with increasing numbers: a request supersedes every
// earlier one at once, so a walk of a large tree in progress ends at its next folder when a
// stop (or another start) is asked for, from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentu {

struct FolderChange {
  std::string path;  // the root as given, a '/' unless it ends with one, the entry's relative path
  // "created", "modified" or "deleted"; for folders also "unwatched" (at the watch limit: not
  // every change below it is reported) and "rescan" (changes below it were lost).
  std::string kind;
  bool folder = false;  // the entry is a directory
  std::string from;     // a directory renamed within the tree (kind "created"): its old path
  bool operator==(const FolderChange&) const = default;
};

class InotifyFolderWatcher {
 public:
  struct Options {
    // Watches allowed over all roots before the system's own limit; none: only the system's.
    // A watch past it is refused as the system refuses one past its limit (ENOSPC).
    std::optional<int> maxWatches;
    // Where problems are told (lines without a tag); none: standard error.
    std::function<void(const std::string&)> log;
    // Called on the walking thread after each folder got its watch; for tests that act in the
    // middle of a walk.
    std::function<void()> afterFolderWatched;
    // Bytes asked of each read (at most kReadBufferSize); none: kReadBufferSize. The kernel
    // puts as many whole records into a read as fit, so tests can split records between reads.
    std::optional<size_t> readSize;
  };

  // `notify` is called on a watcher thread after records were added; it must not call back into
  // the watcher other than takePending.
  explicit InotifyFolderWatcher(std::function<void()> notify);
  InotifyFolderWatcher(std::function<void()> notify, Options options);
  ~InotifyFolderWatcher();
  InotifyFolderWatcher(const InotifyFolderWatcher&) = delete;
  InotifyFolderWatcher& operator=(const InotifyFolderWatcher&) = delete;

  // Numbers a new request, on the caller's thread; every earlier request is superseded from now
  // on (a walk in progress for one ends at its next folder).
  std::uint64_t nextRequest();
  std::uint64_t latestRequest() const { return _latestRequest.load(); }

  // Replaces whatever is watched, for `request`. Returns once every root has its watches (or
  // was left out: roots that cannot be watched are left out without an error), or at once when
  // a later request was made before or during the walk, which then decides what is watched.
  // Blocks the calling thread for the walk of the trees.
  void startWatching(const std::vector<std::string>& roots, std::uint64_t request);
  void startWatching(const std::vector<std::string>& roots) { startWatching(roots, nextRequest()); }
  // Stops every thread, releases every watch and discards the records not yet taken; for
  // `request`, nothing when a later request was made (it replaces what is watched itself).
  void stopWatching(std::uint64_t request);
  void stopWatching() { stopWatching(nextRequest()); }
  // The records in arrival order; the list is left empty.
  std::vector<FolderChange> takePending();

  // Watches held now over all roots.
  int watchCount() const { return _watchCount.load(); }

  static constexpr size_t kReadBufferSize = 65536;
  // How long a folder's departure that ended a read waits for its arrival in the next read
  // before it is told as a removal.
  static constexpr int kHeldDepartureMs = 20;
  // A folder with more unwatched subfolders than this is reported unwatched itself: the owner
  // then looks at one tree rather than at thousands of small ones.
  static constexpr size_t kUnwatchedPerFolder = 8;

 private:
  struct Root;
  void _run(Root& root);
  void _append(std::vector<FolderChange> changes);
  void _release();
  void _log(const std::string& line) const;
  bool _superseded(std::uint64_t request) const { return _latestRequest.load() != request; }

  std::function<void()> _notify;
  Options _options;
  std::atomic<std::uint64_t> _latestRequest{0};
  std::mutex _controlMutex;  // start and stop, from whichever thread calls them
  mutable std::mutex _pendingMutex;
  std::vector<FolderChange> _pending;
  std::vector<std::unique_ptr<Root>> _roots;
  std::atomic<int> _watchCount{0};
};

}  // namespace zentu
