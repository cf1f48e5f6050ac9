// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/choice_writes.h"

#include "app/services/library/library_busy.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

#include <exception>
#include <utility>

namespace zentu {

ChoiceWrites::ChoiceWrites(DatabaseService& store, std::function<void(const QString&, int)> showNotice)
    : _writes(store), _showNotice(std::move(showNotice)) {}

void ChoiceWrites::save(std::function<void(DatabaseService&)> write, std::function<void()> saved) {
  _save(std::move(write), std::move(saved), 0);
}

void ChoiceWrites::_save(std::function<void(DatabaseService&)> write, std::function<void()> saved, int attempt) {
  _writes.write(write, [this, write, saved, attempt](std::exception_ptr refusal) {
    if (!refusal) {
      if (saved) saved();
      return;
    }
    // Only a busy library is waited for; any other refusal, or a library busy past every try,
    // is said at once rather than kept quiet: the screen shows a choice that was not stored.
    const bool busy = libraryWasBusy(refusal);
    if (busy && attempt + 1 < kAttempts) {
      if (attempt == 0 && _showNotice) _showNotice(kSavedLaterNotice, kNoticeMs);
      _save(write, saved, attempt + 1);
      return;
    }
    logError(QStringLiteral("settings"), QStringLiteral("a choice was not saved: ") + describeFailure(refusal));
    if (_showNotice) _showNotice(kNotSavedNotice, kNoticeMs);
  });
}

}  // namespace zentu
