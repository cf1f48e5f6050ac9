#pragma once

// Changes asked for from a page, written to the library on a worker one at a time in the order
// asked: a removal never lands before the clearing asked before it. The writes are held by the
// run that writes them, not by the page: those still waiting when the page goes are written all
// the same, through the library's file, and only their answers to the page are dropped.

#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace zentu {

class DatabaseService;

class OrderedLibraryWrites {
 public:
  using Write = std::function<void(DatabaseService&)>;
  // On the UI thread once the write is done: its refusal, or null. Never after the owner went.
  using Then = std::function<void(std::exception_ptr)>;

  explicit OrderedLibraryWrites(DatabaseService& store);
  // Leaves the writes still waiting to the run that writes them.
  ~OrderedLibraryWrites();
  OrderedLibraryWrites(const OrderedLibraryWrites&) = delete;
  OrderedLibraryWrites& operator=(const OrderedLibraryWrites&) = delete;

  void write(Write write, Then then = {});
  // A write runs or waits.
  bool pending() const;

 private:
  struct Line {
    // The library's file; none for a library in memory, whose writes are done in place at once.
    QString path;
    DatabaseService* inMemory = nullptr;
    std::deque<std::pair<Write, Then>> waiting;
    bool running = false;
    // The owner is there to be told.
    bool answered = true;
  };
  std::shared_ptr<Line> _line;
};

}  // namespace zentu
