// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Changes asked for from a page, written to the library on a worker one at a time in the order
// asked: a removal never lands before the clearing asked before it. The writes are held by the
// line, not by the page: those still waiting when the page goes are written all the same, and
// only their answers to the page are dropped. One worker task writes every change waiting on the
// line, so that changes asked for just before the program closes are written as its end waits
// for the workers (their answers then go unheard).
//
// Pages that change the same things (a list and the page of one of its entries) share one line:
// a copy writes in turn with the original, and each is answered only while it is there.

#include "app/utils/owner_lifetime.h"

#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace zentu {

class DatabaseService;
class WritesUnderWay;

class OrderedLibraryWrites {
 public:
  using Write = std::function<void(DatabaseService&)>;
  // On the UI thread once the write is done: its refusal, or null. Never after its owner went.
  using Then = std::function<void(std::exception_ptr)>;

  explicit OrderedLibraryWrites(DatabaseService& store);
  // Another owner of the same line.
  OrderedLibraryWrites(const OrderedLibraryWrites& sameLine);
  // Leaves the writes still waiting to the run that writes them.
  ~OrderedLibraryWrites();
  OrderedLibraryWrites& operator=(const OrderedLibraryWrites&) = delete;

  void write(Write write, Then then = {});
  // `then` on the UI thread once every write asked before on the line is done: at once when none
  // runs or waits. A read asked from there sees them all.
  void afterWrites(std::function<void()> then);
  // A write runs or waits on the line, or its answer is still to come.
  bool pending() const;

 private:
  struct Entry {
    Write write;
    Then then;
    // The owner that asked is there to be told.
    OwnerLifetime::Watch answered;
  };
  struct Line {
    // The library's file; none for a library in memory, whose writes are done in place at once.
    QString path;
    DatabaseService* inMemory = nullptr;
    std::mutex mutex;
    std::deque<Entry> waiting;  // under the mutex
    bool draining = false;      // a worker task writes what waits (under the mutex)
    int unanswered = 0;         // on the UI thread: writes asked for and not yet answered
    // The library's count of writes under way, which the program's end waits for.
    std::shared_ptr<WritesUnderWay> underWay;
  };
  // On a worker: writes what waits until nothing does, each answer sent to the UI thread in turn.
  static void _drain(const std::shared_ptr<Line>& line);
  static void _answer(Line& line, const Entry& entry, const std::exception_ptr& refusal);

  std::shared_ptr<Line> _line;
  OwnerLifetime _lifetime;
};

}  // namespace zentu
