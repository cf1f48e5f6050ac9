#include "app/platform/inotify_folder_watcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace zentu {
namespace {

// Names, sizes, write and creation times of entries: what the application is told about.
constexpr uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
constexpr uint32_t kWatchFlags = IN_ONLYDIR | IN_DONT_FOLLOW;

const std::string kCreated = "created";
const std::string kModified = "modified";
const std::string kDeleted = "deleted";

// File names on Linux are bytes; the channel carries text, so a name that is not UTF-8 has no
// path the application could use and is not reported.
bool isValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t codePoint = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      codePoint = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      codePoint = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      codePoint = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (codePoint < kMinimum[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string joinRelative(const std::string& directory, const char* name) {
  return directory.empty() ? std::string(name) : directory + '/' + name;
}

bool isUnder(const std::string& path, const std::string& directory) {
  return path == directory || (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
                               path[directory.size()] == '/');
}

}  // namespace

struct InotifyFolderWatcher::Root {
  std::string path;
  std::string prefix;
  int inotifyFd = -1;
  int stopFd = -1;
  std::thread thread;
  std::promise<void> ready;
  std::unordered_map<int, std::string> directories;  // watch descriptor -> path relative to the root
  int rootWatch = -1;
  int watches = 0;
  std::atomic<bool> overLimit{false};
};

InotifyFolderWatcher::InotifyFolderWatcher(std::function<void()> notify)
    : InotifyFolderWatcher(std::move(notify), Options{}) {}

InotifyFolderWatcher::InotifyFolderWatcher(std::function<void()> notify, Options options)
    : _notify(std::move(notify)), _options(std::move(options)) {}

InotifyFolderWatcher::~InotifyFolderWatcher() { stopWatching(); }

void InotifyFolderWatcher::_log(const std::string& line) const {
  if (_options.log) {
    _options.log(line);
  } else {
    std::fprintf(stderr, "[watcher] %s\n", line.c_str());
  }
}

void InotifyFolderWatcher::_append(std::vector<FolderChange> changes) {
  if (changes.empty()) return;
  {
    const std::lock_guard lock(_pendingMutex);
    for (FolderChange& change : changes) _pending.push_back(std::move(change));
  }
  if (_notify) _notify();
}

std::vector<FolderChange> InotifyFolderWatcher::takePending() {
  const std::lock_guard lock(_pendingMutex);
  std::vector<FolderChange> taken;
  taken.swap(_pending);
  return taken;
}

std::vector<std::string> InotifyFolderWatcher::rootsOverWatchLimit() {
  const std::lock_guard lock(_controlMutex);
  std::vector<std::string> roots;
  for (const auto& root : _roots) {
    if (root->overLimit) roots.push_back(root->path);
  }
  return roots;
}

void InotifyFolderWatcher::stopWatching() {
  const std::lock_guard lock(_controlMutex);
  for (const auto& root : _roots) {
    const uint64_t one = 1;
    if (root->stopFd >= 0) (void)::write(root->stopFd, &one, sizeof one);
  }
  for (const auto& root : _roots) {
    if (root->thread.joinable()) root->thread.join();
    if (root->inotifyFd >= 0) ::close(root->inotifyFd);
    if (root->stopFd >= 0) ::close(root->stopFd);
    _watchCount -= root->watches;
  }
  _roots.clear();
  const std::lock_guard pendingLock(_pendingMutex);
  _pending.clear();
}

void InotifyFolderWatcher::startWatching(const std::vector<std::string>& roots) {
  stopWatching();
  const std::lock_guard lock(_controlMutex);
  for (const std::string& path : roots) {
    auto root = std::make_unique<Root>();
    root->path = path;
    root->prefix = (!path.empty() && path.back() == '/') ? path : path + '/';
    root->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (root->inotifyFd < 0) {
      // Out of inotify instances (fs.inotify.max_user_instances): this root only goes unwatched.
      _log("cannot watch " + path + ": inotify_init1: " + std::strerror(errno));
      continue;
    }
    root->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (root->stopFd < 0) {
      ::close(root->inotifyFd);
      continue;
    }
    std::future<void> ready = root->ready.get_future();
    Root& ref = *root;
    try {
      root->thread = std::thread([this, &ref] { _run(ref); });
    } catch (const std::system_error& error) {
      _log("cannot watch " + path + ": no thread: " + error.what());
      ::close(root->inotifyFd);
      ::close(root->stopFd);
      continue;
    }
    // One root at a time: a root given up at the watch limit has released its watches before
    // the next one is set up, so the roots that fit are watched whatever the order.
    ready.wait();
    _roots.push_back(std::move(root));
  }
}

void InotifyFolderWatcher::_run(Root& root) {
  enum class Added { ok, skipped, overLimit };

  const auto addWatch = [&](const std::string& relative) {
    const std::string absolute = relative.empty() ? root.path : root.prefix + relative;
    if (_options.maxWatches && _watchCount.load() >= *_options.maxWatches) return Added::overLimit;
    const int wd = ::inotify_add_watch(root.inotifyFd, absolute.c_str(), kEventMask | kWatchFlags);
    if (wd < 0) return errno == ENOSPC ? Added::overLimit : Added::skipped;
    if (root.directories.find(wd) == root.directories.end()) {
      ++root.watches;
      ++_watchCount;
    }
    root.directories[wd] = relative;
    if (relative.empty()) root.rootWatch = wd;
    return Added::ok;
  };

  // Watches the directory and everything below it; `found` gets every entry met below it, in
  // listing order. False when the watch limit was reached.
  const auto addTree = [&](const std::string& top, std::vector<std::string>* found) {
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      const std::string relative = std::move(stack.back());
      stack.pop_back();
      const Added added = addWatch(relative);
      if (added == Added::overLimit) return false;
      if (added == Added::skipped) continue;  // gone, or not a directory any more
      const std::string absolute = relative.empty() ? root.path : root.prefix + relative;
      DIR* dir = ::opendir(absolute.c_str());
      if (dir == nullptr) continue;
      std::vector<std::string> subdirectories;
      while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string child = joinRelative(relative, entry->d_name);
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st = {};
          isDirectory = ::lstat((root.prefix + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (found) found->push_back(child);
        if (isDirectory) subdirectories.push_back(child);
      }
      ::closedir(dir);
      // Reversed onto the stack so that directories are entered in listing order.
      stack.insert(stack.end(), subdirectories.rbegin(), subdirectories.rend());
    }
    return true;
  };

  // A directory renamed within the tree keeps its watches (they follow the directory, not its
  // name): only the names they stand for change, so nothing written there meanwhile is missed.
  const auto renameTree = [&](const std::string& from, const std::string& to) {
    for (auto& [wd, relative] : root.directories) {
      if (isUnder(relative, from)) relative = to + relative.substr(from.size());
    }
  };

  const auto removeTree = [&](const std::string& top) {
    for (auto it = root.directories.begin(); it != root.directories.end();) {
      if (isUnder(it->second, top)) {
        ::inotify_rm_watch(root.inotifyFd, it->first);
        --root.watches;
        --_watchCount;
        it = root.directories.erase(it);
      } else {
        ++it;
      }
    }
  };

  // Past the watch limit the whole root is given up: a root watched in part would silently miss
  // changes, and its watches are better spent on the other roots.
  const auto giveUp = [&] {
    _log("cannot watch " + root.path +
         ": the per-user limit of inotify watches (fs.inotify.max_user_watches) is reached; changes in this folder "
         "are found by the next scan");
    ::close(root.inotifyFd);
    root.inotifyFd = -1;
    _watchCount -= root.watches;
    root.watches = 0;
    root.directories.clear();
    root.overLimit = true;
  };

  if (const Added added = addWatch(""); added != Added::ok) {
    // A root that does not exist or cannot be opened is left out without a word.
    if (added == Added::overLimit) giveUp();
    root.ready.set_value();
    return;
  }
  if (!addTree("", nullptr)) {
    giveUp();
    root.ready.set_value();
    return;
  }
  root.ready.set_value();

  alignas(inotify_event) char buffer[kReadBufferSize];
  pollfd fds[2] = {{root.inotifyFd, POLLIN, 0}, {root.stopFd, POLLIN, 0}};
  bool ended = false;
  while (!ended) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t length = ::read(root.inotifyFd, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }

    std::vector<FolderChange> changes;
    std::unordered_map<uint32_t, std::string> movedAway;  // directories moved from, by move cookie
    const auto record = [&](const std::string& relative, const std::string& kind) {
      if (!isValidUtf8(relative)) return;
      FolderChange change{root.prefix + relative, kind};
      // A writer's many small writes in one read are one change.
      if (!changes.empty() && changes.back() == change) return;
      changes.push_back(std::move(change));
    };

    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);

      if (event->mask & IN_Q_OVERFLOW) {
        // The system's queue overflowed: those changes are lost, as on a buffer overflow
        // elsewhere. Watching goes on; the next scan finds what was missed.
        _log("change queue overflowed under " + root.path + "; some changes were lost");
        continue;
      }
      const auto dir = root.directories.find(event->wd);
      if (event->mask & IN_IGNORED) {
        if (dir != root.directories.end()) {
          root.directories.erase(dir);
          --root.watches;
          --_watchCount;
        }
        if (event->wd == root.rootWatch) ended = true;
        continue;
      }
      if (dir == root.directories.end()) continue;
      if (event->wd == root.rootWatch && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
        // The root itself went away: its watching ends, the other roots go on.
        ended = true;
        continue;
      }
      if (event->len == 0) continue;  // about a watched directory itself; its parent reports it
      // A directory that has left the tree (and not come back under another name) still sends
      // what happens in it until its watches are dropped: none of that is in the tree.
      bool left = false;
      for (const auto& [cookie, away] : movedAway) left = left || isUnder(dir->second, away);
      if (left) continue;

      const std::string relative = joinRelative(dir->second, event->name);
      const bool isDirectory = (event->mask & IN_ISDIR) != 0;
      if (event->mask & IN_CREATE) {
        record(relative, kCreated);
        if (isDirectory) {
          // Entries made before the new directory's watch existed have sent nothing: list them.
          std::vector<std::string> found;
          if (!addTree(relative, &found)) {
            giveUp();
            ended = true;
            break;
          }
          for (const std::string& entry : found) record(entry, kCreated);
        }
      } else if (event->mask & IN_MOVED_TO) {
        record(relative, kCreated);
        if (!isDirectory) continue;
        if (const auto from = movedAway.find(event->cookie); from != movedAway.end()) {
          renameTree(from->second, relative);
          movedAway.erase(from);
        } else if (!addTree(relative, nullptr)) {
          giveUp();
          ended = true;
          break;
        }
      } else if (event->mask & IN_DELETE) {
        record(relative, kDeleted);
      } else if (event->mask & IN_MOVED_FROM) {
        record(relative, kDeleted);
        if (isDirectory) movedAway[event->cookie] = relative;
      } else if (event->mask & (IN_MODIFY | IN_ATTRIB)) {
        record(relative, kModified);
      }
    }
    // Moved away with no arrival in this read: gone from the tree.
    if (root.inotifyFd >= 0) {
      for (const auto& [cookie, relative] : movedAway) removeTree(relative);
    }
    _append(std::move(changes));
  }
}

}  // namespace zentu
