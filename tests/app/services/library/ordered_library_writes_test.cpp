// SPDX-License-Identifier: GPL-3.0-or-later
// Changes written on a worker in the order asked, answered on the UI thread.

#include "app/services/library/ordered_library_writes.h"

#include "app/utils/worker_pool.h"
#include "database_test_support.h"
#include "support/manual_timer_source.h"

#include <QThreadPool>

#include <stdexcept>

namespace zentu::testing {
namespace {

class OrderedLibraryWritesTest : public FileLibraryTest {
 protected:
  std::unique_ptr<DatabaseService> store = openAt();

  OrderedLibraryWrites::Write insert(const char* name) {
    return [name = QString::fromLatin1(name)](DatabaseService& library) {
      library.insertMedia(makeMedia(QStringLiteral("/p/") + name, name));
    };
  }
  QStringList stored() {
    QStringList paths;
    for (const SqlRow& row : store->rawSelect(QStringLiteral("SELECT file_path FROM media ORDER BY file_path"))) {
      paths << row.text(QStringLiteral("file_path")).value_or(QString());
    }
    return paths;
  }
};

// The program's end waits for the workers with no event loop turning: every change asked for
// before it is written by then, and only the answers wait for a loop.
TEST_F(OrderedLibraryWritesTest, EveryChangeAskedIsWrittenOnceTheWorkersAreDone) {
  OrderedLibraryWrites writes(*store);
  QStringList answered;
  for (const char* name : {"a", "b", "c"}) {
    writes.write(insert(name), [&answered, name](std::exception_ptr refusal) {
      EXPECT_FALSE(refusal);
      answered << QString::fromLatin1(name);
    });
  }
  workerPool()->waitForDone();
  EXPECT_EQ(stored(), (QStringList{QStringLiteral("/p/a"), QStringLiteral("/p/b"), QStringLiteral("/p/c")}));
  EXPECT_TRUE(writes.pending()) << "answered before the loop turned";
  ASSERT_TRUE(pumpUntil([&] { return !writes.pending(); }));
  EXPECT_EQ(answered, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// A refused change is answered with its refusal and stops no other; a line shared with an owner
// that went still writes that owner's changes, and answers only those still there.
TEST_F(OrderedLibraryWritesTest, ARefusalStopsNoOtherChangeAndAnOwnerGoneIsNotAnswered) {
  OrderedLibraryWrites writes(*store);
  QStringList answers;
  writes.write([](DatabaseService&) { throw std::runtime_error("disk full"); },
               [&answers](std::exception_ptr refusal) { answers << (refusal ? QStringLiteral("refused") : QStringLiteral("written")); });
  {
    OrderedLibraryWrites gone(writes);
    gone.write(insert("x"), [&answers](std::exception_ptr) { answers << QStringLiteral("gone"); });
  }
  writes.afterWrites([&answers] { answers << QStringLiteral("after"); });
  ASSERT_TRUE(pumpUntil([&] { return !writes.pending(); }));
  EXPECT_EQ(answers, (QStringList{QStringLiteral("refused"), QStringLiteral("after")}));
  EXPECT_EQ(stored(), QStringList{QStringLiteral("/p/x")});
}

}  // namespace
}  // namespace zentu::testing
