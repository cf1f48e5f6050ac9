// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How many pixels the thumbnail work may hold in memory at once, across every thread that does
// it. Without a bound a scan holds one decoded picture per worker thread, so its memory grows
// with the cores: sixteen 144-megapixel pictures took 4.6 GB on eight. With one, a picture
// waits until its pixels fit beside those already held, and a picture larger than the whole
// budget waits until nothing else is held and then goes alone.
//
// Requests are served in the order they come: a large picture is not kept waiting for ever by
// a stream of small ones behind it. Waiting blocks the calling thread (a worker, never the
// event loop); a worker that waits holds nothing, so no two wait on each other.

#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zentu {

class PixelBudget {
 public:
  // Pixels held at once by default: the largest picture decoded at all, so that one of those
  // still goes through alone. About 600 MB as 8-bit RGBA.
  static constexpr qint64 kDefaultPixels = 150'000'000;

  // Pixels held while the hold lives; movable, released on destruction.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    qint64 pixels() const { return _pixels; }
    // Holds `pixels` instead: what was held is given back first, then the new amount is waited
    // for like a new request.
    void change(qint64 pixels);

   private:
    friend class PixelBudget;
    Hold(PixelBudget* budget, qint64 pixels) : _budget(budget), _pixels(pixels) {}
    void _release();

    PixelBudget* _budget = nullptr;
    qint64 _pixels = 0;
  };

  explicit PixelBudget(qint64 capacity = kDefaultPixels);
  PixelBudget(const PixelBudget&) = delete;
  PixelBudget& operator=(const PixelBudget&) = delete;

  qint64 capacity() const { return _capacity; }

  // Waits until `pixels` (0 or more) fit, then holds them. A request above the capacity holds
  // the whole capacity.
  Hold hold(qint64 pixels);

  // What is held now, and how many requests are waiting: for tests and benches.
  qint64 held() const;
  int waiting() const;

 private:
  void _take(qint64 pixels);
  void _give(qint64 pixels);

  const qint64 _capacity;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  qint64 _held = 0;
  std::uint64_t _nextTicket = 0;  // handed to the next request
  std::uint64_t _serving = 0;     // the request whose turn it is
};

}  // namespace zentu
