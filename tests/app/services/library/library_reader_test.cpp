// SPDX-License-Identifier: GPL-3.0-or-later
// Reads of the library on a thread of their own, through one kept read-only connection.

#include "app/services/library/library_reader.h"

#include "database_test_support.h"
#include "support/await_task.h"

#include <QThread>

#include <atomic>
#include <future>
#include <stdexcept>

namespace zentu::testing {
namespace {

class LibraryReaderTest : public FileLibraryTest {};

// Reads run off the calling thread, one at a time and in the order asked, on one connection kept
// from read to read, and see what the store has committed.
TEST_F(LibraryReaderTest, ReadsRunInTurnOffTheCallingThreadOnOneConnection) {
  const std::unique_ptr<DatabaseService> store = openAt();
  store->insertMedia(makeMedia(QStringLiteral("/p/one.jpg"), QStringLiteral("a")));
  LibraryReader reader(path(), clock);

  std::atomic<int> running = 0;
  std::atomic<int> mostAtOnce = 0;
  std::vector<int> order;
  std::vector<const DatabaseService*> connections;
  // The first read waits until every other is queued, so that they would overlap if they could.
  std::promise<void> queued;
  auto read = [&](int step, std::shared_future<void> holdUntil) {
    return reader.read([&, step, holdUntil](DatabaseService& library) {
      mostAtOnce = std::max(mostAtOnce.load(), ++running);
      if (holdUntil.valid()) holdUntil.wait();
      EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread());
      order.push_back(step);
      connections.push_back(&library);
      const qint64 items = library.countMediaIn(LibraryPart::wholeLibrary).items;
      --running;
      return items;
    });
  };
  QCoro::Task<qint64> first = read(1, queued.get_future().share());
  QCoro::Task<qint64> second = read(2, {});
  QCoro::Task<qint64> third = read(3, {});
  queued.set_value();
  EXPECT_EQ(awaitTask(std::move(first)), 1);
  EXPECT_EQ(awaitTask(std::move(second)), 1);
  EXPECT_EQ(awaitTask(std::move(third)), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(mostAtOnce.load(), 1);

  store->insertMedia(makeMedia(QStringLiteral("/p/two.jpg"), QStringLiteral("b")));
  EXPECT_EQ(awaitTask(read(4, {})), 2);
  EXPECT_EQ(connections, std::vector<const DatabaseService*>(4, connections.front()));
}

// A read's failure comes back as itself; a library not there yet fails each read until it is
// there, and the reader never writes or makes the file.
TEST_F(LibraryReaderTest, FailuresComeBackAsThemselvesAndAMissingLibraryIsTriedAgain) {
  LibraryReader reader(path(), clock);
  auto count = [&] {
    return reader.read([](DatabaseService& library) { return library.countMediaIn(LibraryPart::wholeLibrary).items; });
  };
  EXPECT_THROW(awaitTask(count()), DatabaseException);
  EXPECT_FALSE(QFile::exists(path()));

  const std::unique_ptr<DatabaseService> store = openAt();
  EXPECT_EQ(awaitTask(count()), 0);
  EXPECT_THROW(awaitTask(reader.read([](DatabaseService&) -> int { throw std::invalid_argument("bad"); })),
               std::invalid_argument);
  EXPECT_THROW(awaitTask(reader.read([](DatabaseService& library) {
                 library.insertMedia(makeMedia(QStringLiteral("/p/written.jpg")));
               })),
               DatabaseException);
  EXPECT_EQ(store->countMediaIn(LibraryPart::wholeLibrary).items, 0);
}

// The library deleted and made anew by the store (an account deleted with its library): the
// reads that follow answer from the new file, not from the old one the kept connection held.
TEST_F(LibraryReaderTest, ALibraryDeletedAndMadeAnewIsReadFromItsNewFile) {
  const std::unique_ptr<DatabaseService> store = openAt();
  store->insertMedia(makeMedia(QStringLiteral("/p/old.jpg"), QStringLiteral("a")));
  LibraryReader reader(path(), clock);
  auto paths = [&] {
    return reader.read([](DatabaseService& library) {
      QStringList found;
      for (const MediaItem& item : library.getMediaUnderFolder(QStringLiteral("/p"))) found << item.filePath;
      return found;
    });
  };
  ASSERT_EQ(awaitTask(paths()), QStringList{QStringLiteral("/p/old.jpg")});

  awaitTask(store->deleteAndReopenEmpty());
  EXPECT_EQ(awaitTask(paths()), QStringList());
  store->insertMedia(makeMedia(QStringLiteral("/p/new.jpg"), QStringLiteral("b")));
  EXPECT_EQ(awaitTask(paths()), QStringList{QStringLiteral("/p/new.jpg")});
}

}  // namespace
}  // namespace zentu::testing
