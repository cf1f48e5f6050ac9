// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/worker_pool.h"

#include "support/held_workers.h"

#include <QDeadlineTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zentu {
namespace {

// Qt splits a large smooth scale over its own global pool and waits for every part. With the
// program's work on that pool, a picture painted while every worker was busy waited for them.
TEST(WorkerPoolTest, QtsImageWorkDoesNotWaitForTheProgramsWorkers) {
  testing::HeldWorkers held;
  ASSERT_TRUE(held.hold());
  QImage large(2400, 1800, QImage::Format_ARGB32_Premultiplied);
  large.fill(Qt::darkCyan);
  std::atomic<bool> scaled = false;
  std::thread painter([&] {
    const QImage small = large.scaled(1200, 900, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled = small.size() == QSize(1200, 900);
  });
  // A watchdog only: the scale takes milliseconds, and with the fault it never ends while held.
  const QDeadlineTimer deadline(20'000);
  while (!scaled && !deadline.hasExpired()) std::this_thread::yield();
  EXPECT_TRUE(scaled);
  held.releaseAndDrain();
  painter.join();
}

}  // namespace
}  // namespace zentu
