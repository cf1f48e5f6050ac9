// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/pixel_budget.h"

#include <algorithm>
#include <utility>

namespace zentu {

// Admits requests by ticket: each sleeps on one condition variable until its number is served and
// its pixels fit, and the Hold it receives returns that same amount when released, waking the
// sleepers to check again.
PixelBudget::PixelBudget(qint64 capacity) : _capacity(std::max<qint64>(1, capacity)) {}

PixelBudget::Hold PixelBudget::hold(qint64 pixels) {
  // Uncapped, a request for 250 of 100 could never fit; capped to 100, it goes once nothing is
  // held.
  const qint64 held = std::clamp<qint64>(pixels, 0, _capacity);
  _take(held);
  return Hold(this, held);
}

void PixelBudget::_take(qint64 pixels) {
  std::unique_lock lock(_mutex);
  const std::uint64_t ticket = _nextTicket++;
  // With 80 of 100 held, a first-in-line request for 50 also keeps back a later one for 10.
  _changed.wait(lock, [&] { return ticket == _serving && _held + pixels <= _capacity; });
  _held += pixels;
  ++_serving;
  // The next in line may fit as well.
  _changed.notify_all();
}

void PixelBudget::_give(qint64 pixels) {
  {
    const std::lock_guard lock(_mutex);
    _held -= pixels;
  }
  // Waking just one could pick a thread whose turn has not come.
  _changed.notify_all();
}

qint64 PixelBudget::held() const {
  const std::lock_guard lock(_mutex);
  return _held;
}

int PixelBudget::waiting() const {
  const std::lock_guard lock(_mutex);
  return static_cast<int>(_nextTicket - _serving);
}

PixelBudget::Hold::Hold(Hold&& other) noexcept
    : _budget(std::exchange(other._budget, nullptr)), _pixels(std::exchange(other._pixels, 0)) {}

PixelBudget::Hold& PixelBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    _release();
    _budget = std::exchange(other._budget, nullptr);
    _pixels = std::exchange(other._pixels, 0);
  }
  return *this;
}

PixelBudget::Hold::~Hold() { _release(); }

void PixelBudget::Hold::change(qint64 pixels) {
  // Copied first because _release() clears _budget; an empty hold stays empty.
  PixelBudget* budget = _budget;
  if (budget == nullptr) return;
  _release();
  *this = budget->hold(pixels);
}

void PixelBudget::Hold::_release() {
  if (_budget != nullptr) _budget->_give(_pixels);
  _budget = nullptr;
  _pixels = 0;
}

}  // namespace zentu
