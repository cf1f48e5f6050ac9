// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/inotify_folder_watcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <future>
#include <map>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

namespace zentu {
namespace {

// Names, sizes, write and creation times of entries: what the application is told about.
constexpr uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
constexpr uint32_t kWatchFlags = IN_ONLYDIR | IN_DONT_FOLLOW;
// The folder above a root that is not there: what comes into it, and its own departure. Links
// on the way to the root are followed, as the root's path is.
constexpr uint32_t kWaitMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

const std::string kCreated = "created";
const std::string kModified = "modified";
const std::string kDeleted = "deleted";
const std::string kUnwatched = "unwatched";
const std::string kRescan = "rescan";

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
  if (directory.empty()) return true;  // the root holds everything
  return path == directory || (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
                               path[directory.size()] == '/');
}

std::string parentOf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The folder that holds an absolute path ("/" for one just below it), and the name it has there.
std::pair<std::string, std::string> splitAbsolute(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The unwatched folders as reported: a folder with many unwatched subfolders stands for them,
// and none lies below another. Relative paths; "" is the root.
std::set<std::string> collapseUnwatched(std::vector<std::string> folders, size_t perFolder) {
  for (bool changed = true; changed;) {
    changed = false;
    std::map<std::string, size_t> children;
    for (const std::string& folder : folders) {
      if (!folder.empty()) ++children[parentOf(folder)];
    }
    for (std::string& folder : folders) {
      if (!folder.empty() && children[parentOf(folder)] > perFolder) {
        folder = parentOf(folder);
        changed = true;
      }
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  }
  const std::set<std::string> all(folders.begin(), folders.end());
  std::set<std::string> outermost;
  for (const std::string& folder : all) {
    bool covered = false;
    for (std::string up = folder; !up.empty() && !covered;) {
      up = parentOf(up);
      covered = all.count(up) > 0;
    }
    if (!covered) outermost.insert(folder);
  }
  return outermost;
}

// The system's limit as its setting names it, with its value when it can be read.
std::string watchLimitText() {
  std::string text = "fs.inotify.max_user_watches";
  if (std::FILE* file = std::fopen("/proc/sys/fs/inotify/max_user_watches", "r")) {
    long long limit = 0;
    if (std::fscanf(file, "%lld", &limit) == 1) text += " = " + std::to_string(limit);
    std::fclose(file);
  }
  return text;
}

struct Entry {
  std::string relative;
  bool isDirectory = false;
  std::string from;  // a directory of the tree that came here under another name: that name
};

}  // namespace

struct InotifyFolderWatcher::Root {
  std::string path;
  std::string prefix;
  std::uint64_t request = 0;
  int inotifyFd = -1;
  int stopFd = -1;
  std::thread thread;
  std::promise<void> ready;
  std::unordered_map<int, std::string> directories;  // watch descriptor -> path relative to the root
  int rootWatch = -1;
  int watches = 0;
  std::set<std::string> unwatched;  // folders reported unwatched, relative to the root
  bool limitLogged = false;
  bool watchesRefused = false;  // the limit refused a watch (not only another reason)
  bool refusalLogged = false;
  // Directories found under a new name by a walk before the kernel's report that they left their
  // old one came (relative old names): that report is part of the move already told.
  std::set<std::string> movedAhead;
  // A directory's departure that ended a read, with its records not yet told: the kernel puts
  // the two halves of a rename into separate reads when a read ends between them, and the next
  // read makes it a rename. Without an arrival there, or with no read within kHeldDepartureMs,
  // the directory left the tree.
  struct HeldDeparture {
    uint32_t cookie = 0;
    std::string relative;
    std::vector<FolderChange> records;
  };
  std::optional<HeldDeparture> heldDeparture;
  // While the root is not there: the watch on the nearest folder above it that is, and the name
  // in that folder that leads to the root.
  int waitWatch = -1;
  std::string waitFor;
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

std::uint64_t InotifyFolderWatcher::nextRequest() { return ++_latestRequest; }

void InotifyFolderWatcher::stopWatching(std::uint64_t request) {
  const std::lock_guard lock(_controlMutex);
  if (_superseded(request)) return;
  _release();
}

// With the control mutex held.
void InotifyFolderWatcher::_release() {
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

void InotifyFolderWatcher::startWatching(const std::vector<std::string>& roots, std::uint64_t request) {
  const std::lock_guard lock(_controlMutex);
  if (_superseded(request)) return;
  _release();
  for (const std::string& path : roots) {
    if (_superseded(request)) return;
    auto root = std::make_unique<Root>();
    root->path = path;
    root->prefix = (!path.empty() && path.back() == '/') ? path : path + '/';
    root->request = request;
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
    // One root at a time: the roots' watches are taken in the order given, so that at the watch
    // limit the first roots are the ones watched whole.
    ready.wait();
    _roots.push_back(std::move(root));
  }
}

void InotifyFolderWatcher::_run(Root& root) {
  enum class Added { ok, held, known, skipped, overLimit };
  const auto superseded = [&] { return _superseded(root.request); };

  const auto record = [&](std::vector<FolderChange>& changes, const std::string& relative, const std::string& kind,
                          bool folder, const std::string& fromRelative = std::string()) {
    FolderChange change{relative.empty() ? root.path : root.prefix + relative, kind, folder,
                        fromRelative.empty() ? std::string() : root.prefix + fromRelative};
    if (!isValidUtf8(change.path) || !isValidUtf8(change.from)) return;
    // A writer's many small writes in one read are one change.
    if (!changes.empty() && changes.back() == change) return;
    changes.push_back(std::move(change));
  };

  // A directory renamed within the tree keeps its watches (they follow the directory, not its
  // name): only the names they stand for change, so nothing written there meanwhile is missed.
  const auto renameTree = [&](const std::string& from, const std::string& to) {
    for (auto& [wd, relative] : root.directories) {
      if (isUnder(relative, from)) relative = to + relative.substr(from.size());
    }
    std::set<std::string> renamed;
    for (const std::string& folder : root.unwatched) {
      renamed.insert(isUnder(folder, from) ? to + folder.substr(from.size()) : folder);
    }
    root.unwatched = std::move(renamed);
  };

  // A directory watched already is `held` under the same name; under another, it came from
  // there (a watch belongs to the directory, not to its name), which `known` gets.
  const auto addWatch = [&](const std::string& relative, std::string* known) {
    const std::string absolute = relative.empty() ? root.path : root.prefix + relative;
    if (_options.maxWatches && _watchCount.load() >= *_options.maxWatches) {
      root.watchesRefused = true;
      return Added::overLimit;
    }
    const int wd = ::inotify_add_watch(root.inotifyFd, absolute.c_str(), kEventMask | kWatchFlags);
    if (wd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Added::skipped;
      if (errno == ENOSPC) {
        root.watchesRefused = true;
        return Added::overLimit;
      }
      // Refused otherwise (no permission, no kernel memory): left to the owner as at the limit.
      if (!root.refusalLogged) {
        root.refusalLogged = true;
        _log("cannot watch " + absolute + ": " + std::strerror(errno) +
             "; it is looked at by periodic rescans (said once for " + root.path + ")");
      }
      return Added::overLimit;
    }
    if (const auto held = root.directories.find(wd); held == root.directories.end()) {
      ++root.watches;
      ++_watchCount;
    } else if (held->second == relative) {
      return Added::held;
    } else {
      *known = held->second;
      return Added::known;
    }
    root.directories[wd] = relative;
    if (relative.empty()) root.rootWatch = wd;
    return Added::ok;
  };

  // Watches the directory and everything below it that the watch limit allows; `found` gets
  // every entry met below it, in listing order, and `unwatched` the directories left out with
  // their trees. A directory of the tree met under a new name (moved into a folder made just
  // before, whose watch came too late for the kernel's report of the arrival) keeps its watches
  // under that name and is not entered: its entry in `found` names where it came from. False
  // when a later request ended the walk.
  const auto addTree = [&](const std::string& top, std::vector<Entry>* found, std::vector<std::string>& unwatched) {
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      if (superseded()) return false;
      const std::string relative = std::move(stack.back());
      stack.pop_back();
      std::string known;
      const Added added = addWatch(relative, &known);
      if (added == Added::overLimit) {
        unwatched.push_back(relative);
        continue;
      }
      if (added == Added::skipped) continue;  // gone, or not a directory any more
      // Listed when it got its watch, and reported on since: a second listing would report as
      // new what it held then (a folder a walk met before the kernel's report of its creation).
      if (added == Added::held) continue;
      if (added == Added::known) {
        renameTree(known, relative);
        if (found) {
          const auto entry = std::find_if(found->rbegin(), found->rend(),
                                          [&](const Entry& e) { return e.relative == relative; });
          if (entry != found->rend()) entry->from = known;
        }
        continue;
      }
      if (_options.afterFolderWatched) _options.afterFolderWatched();
      const std::string absolute = relative.empty() ? root.path : root.prefix + relative;
      DIR* dir = ::opendir(absolute.c_str());
      if (dir == nullptr) continue;
      std::vector<std::string> subdirectories;
      while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string child = joinRelative(relative, entry->d_name);
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st = {};
          isDirectory = ::lstat((root.prefix + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (found) found->push_back({child, isDirectory, {}});
        if (isDirectory) subdirectories.push_back(std::move(child));
      }
      ::closedir(dir);
      // Reversed onto the stack so that directories are entered in listing order.
      stack.insert(stack.end(), subdirectories.rbegin(), subdirectories.rend());
    }
    return true;
  };

  // Folders left out at the watch limit are told once each; the watches held stay.
  const auto reportUnwatched = [&](std::vector<FolderChange>& changes, const std::vector<std::string>& left) {
    if (left.empty()) return;
    std::vector<std::string> all(root.unwatched.begin(), root.unwatched.end());
    all.insert(all.end(), left.begin(), left.end());
    std::set<std::string> collapsed = collapseUnwatched(std::move(all), kUnwatchedPerFolder);
    size_t added = 0;
    for (const std::string& folder : collapsed) {
      if (root.unwatched.count(folder) > 0) continue;
      record(changes, folder, kUnwatched, true);
      ++added;
    }
    root.unwatched = std::move(collapsed);
    if (added > 0 && !root.limitLogged && root.watchesRefused) {
      root.limitLogged = true;
      _log("not every folder under " + root.path + " can be watched: the per-user limit of inotify watches (" +
           watchLimitText() + ") is reached with " + std::to_string(_watchCount.load()) +
           " held; the folders left out are looked at by periodic rescans. Raising the limit, e.g. "
           "sysctl fs.inotify.max_user_watches=524288, lets every folder be watched");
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
    std::erase_if(root.unwatched, [&](const std::string& folder) { return isUnder(folder, top); });
  };

  const auto stopWaiting = [&] {
    if (root.waitWatch < 0) return;
    ::inotify_rm_watch(root.inotifyFd, root.waitWatch);
    root.waitWatch = -1;
    --root.watches;
    --_watchCount;
  };

  // The root is watched again if it is there, and reported as created (alone: what it holds is
  // for the owner to look at, once it is complete); otherwise it is waited for in the nearest
  // folder above it that is there, which tells when the next folder on the way to it comes.
  // False when neither can be done, or a later request came: the root's watching ends.
  const auto lookForRoot = [&](std::vector<FolderChange>& changes) {
    while (!superseded()) {
      std::vector<std::string> unwatched;
      if (!addTree("", nullptr, unwatched)) return false;
      if (root.rootWatch >= 0 || !unwatched.empty()) {
        stopWaiting();
        if (root.rootWatch >= 0) record(changes, "", kCreated, true);
        reportUnwatched(changes, unwatched);
        return root.rootWatch >= 0;
      }
      auto [above, next] = splitAbsolute(root.path);
      std::string nextPath = root.path;
      int wd = ::inotify_add_watch(root.inotifyFd, above.c_str(), kWaitMask);
      while (wd < 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || above == "/" || above == ".") {
          _log("cannot wait for " + root.path + " to come back: " + above + ": " + std::strerror(errno));
          stopWaiting();
          return false;
        }
        nextPath = above;
        std::tie(above, next) = splitAbsolute(above);
        wd = ::inotify_add_watch(root.inotifyFd, above.c_str(), kWaitMask);
      }
      // The same folder as before keeps its one watch.
      if (wd != root.waitWatch) {
        stopWaiting();
        root.waitWatch = wd;
        ++root.watches;
        ++_watchCount;
      }
      root.waitFor = next;
      // Made between the look and the watch, it was not reported: looked for again.
      struct stat st = {};
      if (::lstat(nextPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return true;
    }
    return false;
  };

  // The root went away: its watches go (a tree moved elsewhere would go on reporting), and its
  // return is waited for.
  const auto awaitReturn = [&](std::vector<FolderChange>& changes) {
    removeTree("");
    root.rootWatch = -1;
    root.movedAhead.clear();
    root.heldDeparture.reset();
    return lookForRoot(changes);
  };

  {
    std::vector<FolderChange> changes;
    std::vector<std::string> unwatched;
    bool watching = addTree("", nullptr, unwatched);
    if (watching && !superseded()) {
      reportUnwatched(changes, unwatched);
      // A root that is not there is waited for; one that cannot be opened is left out.
      if (root.rootWatch < 0) watching = unwatched.empty() && lookForRoot(changes);
    }
    _append(std::move(changes));
    root.ready.set_value();
    if (!watching) return;
  }

  alignas(inotify_event) char buffer[kReadBufferSize];
  pollfd fds[2] = {{root.inotifyFd, POLLIN, 0}, {root.stopFd, POLLIN, 0}};
  bool ended = false;
  const size_t readSize = std::min(_options.readSize.value_or(kReadBufferSize), kReadBufferSize);
  while (!ended) {
    const int ready = ::poll(fds, 2, root.heldDeparture ? kHeldDepartureMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      // No arrival came for the held departure: the directory left the tree.
      removeTree(root.heldDeparture->relative);
      std::vector<FolderChange> records = std::move(root.heldDeparture->records);
      root.heldDeparture.reset();
      _append(std::move(records));
      continue;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t length = ::read(root.inotifyFd, buffer, readSize);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }

    std::vector<FolderChange> changes;
    std::unordered_map<uint32_t, std::string> movedAway;  // directories moved from, by move cookie
    // The held departure comes first, as in the queue; this read may hold its arrival.
    if (root.heldDeparture) {
      changes = std::move(root.heldDeparture->records);
      movedAway[root.heldDeparture->cookie] = root.heldDeparture->relative;
      root.heldDeparture.reset();
    }
    // A directory's departure while it is the last record read: its cookie and where its
    // records begin in `changes`.
    std::optional<std::pair<uint32_t, size_t>> lastDeparture;
    // The cookies of departures that were part of a move told ahead (see Root::movedAhead): an
    // arrival with one of them (when the folder it came to was watched in time) is that move.
    std::set<uint32_t> movedAheadCookies;
    // Watches and lists a directory that came into the tree, and reports it and what is already
    // in it.
    const auto enter = [&](const std::string& relative) {
      std::vector<Entry> found{{relative, true, {}}};
      std::vector<std::string> unwatched;
      if (!addTree(relative, &found, unwatched)) return false;
      for (const Entry& entry : found) {
        record(changes, entry.relative, kCreated, entry.isDirectory, entry.from);
        if (entry.from.empty()) continue;
        // Its departure was told already in this read (as a move out, which this arrival
        // undoes), or is still to come (and is this move).
        const auto away = std::find_if(movedAway.begin(), movedAway.end(),
                                       [&](const auto& moved) { return moved.second == entry.from; });
        if (away != movedAway.end()) {
          movedAway.erase(away);
        } else {
          root.movedAhead.insert(entry.from);
        }
      }
      reportUnwatched(changes, unwatched);
      return true;
    };

    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      lastDeparture.reset();

      if (event->mask & IN_Q_OVERFLOW) {
        // The system's queue overflowed: those changes are lost. Watching goes on, and the owner
        // is asked to look at the whole tree again.
        if (root.waitWatch >= 0) {
          // Its return may be among what was lost.
          if (!lookForRoot(changes)) ended = true;
          continue;
        }
        _log("change queue overflowed under " + root.path + "; the folder is looked at again");
        record(changes, "", kRescan, true);
        continue;
      }
      if (root.waitWatch >= 0 && event->wd == root.waitWatch) {
        const bool onTheWay = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event->len > 0 &&
                              root.waitFor == event->name;
        // The folder waited in went too: the wait moves up.
        const bool gone = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
        if ((onTheWay || gone) && !lookForRoot(changes)) ended = true;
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
        // The root itself went away; the other roots go on. An unmounted disk may come back as
        // it was: its watching ends without a word.
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) == 0) {
          ended = true;
          continue;
        }
        // Removed or moved, its path holds nothing of it any more, which the owner is told; what
        // comes there later is the root again.
        record(changes, "", kDeleted, true);
        movedAway.clear();
        movedAheadCookies.clear();
        if (!awaitReturn(changes)) ended = true;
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
        if (!isDirectory) {
          record(changes, relative, kCreated, false);
        } else if (!enter(relative)) {  // what was made before its watch existed sent nothing
          return;
        }
      } else if (event->mask & IN_MOVED_TO) {
        if (!isDirectory) {
          record(changes, relative, kCreated, false);
        } else if (movedAheadCookies.erase(event->cookie) > 0) {
          // Found here by a walk and told as a move already.
        } else if (const auto from = movedAway.find(event->cookie); from != movedAway.end()) {
          record(changes, relative, kCreated, true, from->second);
          renameTree(from->second, relative);
          movedAway.erase(from);
        } else {
          // From outside the tree: what it holds is new to the tree.
          if (!enter(relative)) return;
        }
      } else if (event->mask & IN_DELETE) {
        record(changes, relative, kDeleted, isDirectory);
        if (isDirectory) std::erase_if(root.unwatched, [&](const std::string& f) { return isUnder(f, relative); });
      } else if (event->mask & IN_MOVED_FROM) {
        if (isDirectory && root.movedAhead.erase(relative) > 0) {
          movedAheadCookies.insert(event->cookie);
          continue;
        }
        if (isDirectory) lastDeparture.emplace(event->cookie, changes.size());
        record(changes, relative, kDeleted, isDirectory);
        if (isDirectory) movedAway[event->cookie] = relative;
      } else if (event->mask & (IN_MODIFY | IN_ATTRIB)) {
        record(changes, relative, kModified, isDirectory);
      }
    }
    if (lastDeparture) {
      const auto [cookie, recordsBegin] = *lastDeparture;
      const auto records = changes.begin() + static_cast<std::ptrdiff_t>(recordsBegin);
      root.heldDeparture = Root::HeldDeparture{cookie, movedAway.at(cookie), {records, changes.end()}};
      changes.erase(records, changes.end());
      movedAway.erase(cookie);
    }
    // Moved away with no arrival in this read: gone from the tree.
    for (const auto& [cookie, relative] : movedAway) removeTree(relative);
    _append(std::move(changes));
  }
}

}  // namespace zentu
