// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The searches an assistant ran, written to the library's log that the Assistant screen reads.
// The log is never worth a late answer: while another writer holds the library, a write fails at
// once and is tried again in the background, kMaxTries times in all, then dropped with a line on
// standard error.

#include <QString>

#include <list>
#include <memory>
#include <vector>

namespace zentu {

class Timer;
class TimerSource;

namespace mcp {

class OpenLibrary;

class SearchLog {
 public:
  static constexpr int kMaxTries = 5;
  static constexpr qint64 kRetryDelayMs = 2000;
  // Searches waiting for another try at most; a search past them is dropped at once.
  static constexpr std::size_t kMaxWaiting = 100;

  explicit SearchLog(TimerSource& timers);
  ~SearchLog();
  SearchLog(const SearchLog&) = delete;
  SearchLog& operator=(const SearchLog&) = delete;

  void record(std::shared_ptr<OpenLibrary> library, QString query, std::vector<QString> fileHashes,
              qint64 resultCount);

  std::size_t waiting() const { return _waiting.size(); }

 private:
  struct Entry {
    std::shared_ptr<OpenLibrary> library;
    QString query;
    std::vector<QString> fileHashes;
    qint64 resultCount = 0;
    int tries = 0;
    std::unique_ptr<Timer> retry;
  };

  // Whether the entry was written.
  static bool write(Entry& entry);
  void retryLater(std::list<Entry>::iterator entry);

  TimerSource& _timers;
  std::list<Entry> _waiting;
};

}  // namespace mcp
}  // namespace zentu
