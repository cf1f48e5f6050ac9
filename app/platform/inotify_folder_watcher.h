#pragma once

// Watches folder trees for changes of their entries with inotify and collects them as
// (path, kind) records for the application's watcher channel.
//
// inotify watches one directory, not a tree, so each root gets a watch on every directory below
// it, kept in step as directories come and go: a directory created later gets its watches and
// is then listed, so that files written into it before its watch existed are still reported; a
// directory removed or moved away loses its watches; one moved in gets watches and reports only
// itself. Symbolic links are never followed, so a link loop cannot make the walk endless.
//
// Each root has a thread of its own, with its own inotify descriptor and a stop descriptor. The
// threads append their records under a mutex and call the notification once per read; the
// owner then takes the records on its own thread.
//
// The per-user number of watches is limited (fs.inotify.max_user_watches). A root that needs a
// watch past the limit is given up whole, with a log line: its watches are released for the
// other roots, which stay watched, and its changes are found by the next scan.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentu {

struct FolderChange {
  std::string path;  // the root as given, a '/' unless it ends with one, the entry's relative path
  std::string kind;  // "created", "modified" or "deleted"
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
  };

  // `notify` is called on a watcher thread after records were added; it must not call back into
  // the watcher other than takePending.
  explicit InotifyFolderWatcher(std::function<void()> notify);
  InotifyFolderWatcher(std::function<void()> notify, Options options);
  ~InotifyFolderWatcher();
  InotifyFolderWatcher(const InotifyFolderWatcher&) = delete;
  InotifyFolderWatcher& operator=(const InotifyFolderWatcher&) = delete;

  // Replaces whatever is watched. Returns once every root has its watches (or was left out:
  // roots that cannot be watched are left out without an error). Blocks the calling thread for
  // the walk of the trees.
  void startWatching(const std::vector<std::string>& roots);
  // Stops every thread, releases every watch and discards the records not yet taken.
  void stopWatching();
  // The records in arrival order; the list is left empty.
  std::vector<FolderChange> takePending();

  // Roots of the current set given up because of the watch limit.
  std::vector<std::string> rootsOverWatchLimit();
  // Watches held now over all roots.
  int watchCount() const { return _watchCount.load(); }

  static constexpr size_t kReadBufferSize = 65536;

 private:
  struct Root;
  void _run(Root& root);
  void _append(std::vector<FolderChange> changes);
  void _log(const std::string& line) const;

  std::function<void()> _notify;
  Options _options;
  std::mutex _controlMutex;  // start and stop, from whichever thread calls them
  mutable std::mutex _pendingMutex;
  std::vector<FolderChange> _pending;
  std::vector<std::unique_ptr<Root>> _roots;
  std::atomic<int> _watchCount{0};
};

}  // namespace zentu
