// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/deep_link_router.h"

#include "app/screens/assistant/handoff_redemption.h"
#include "app/utils/log.h"
#include "shared/deep_link.h"

#include <variant>

namespace zentu {
namespace {

// Takes links and file paths forwarded to the program and delivers them to the shell, holds them,
// or drops them with a log line. receive() reduces a link to its code, receiveFile() wraps a path,
// and both go through _take(), which decides by _stage. shellShown() stores the callbacks and
// works off the queue; otherScreenShown() clears both. A code is turned into a filter through the
// database before its callback is called, while a path goes to its own callback directly.
const QString kTag = QStringLiteral("deep link");
// Enough to recognise a link in the log; an oversize one is not copied whole.
constexpr qsizetype kLoggedChars = 160;

QString shown(const std::string& link) {
  QString text = QString::fromUtf8(link.data(), static_cast<qsizetype>(link.size()));
  // Counts UTF-16 units: a text of 200 is logged as its first 160 plus the ellipsis, one of
  // exactly 160 in full.
  if (text.size() > kLoggedChars) text = text.left(kLoggedChars) + QStringLiteral("…");
  return text;
}

}  // namespace

DeepLinkRouter::DeepLinkRouter(QObject* parent) : QObject(parent) {}

void DeepLinkRouter::receive(const std::string& link) {
  // Parsed before queueing, so a refused link takes no place among the waiting ones.
  const std::variant<std::string, DeepLinkRefusal> parsed = handoffCodeFromDeepLink(link);
  if (const auto* refusal = std::get_if<DeepLinkRefusal>(&parsed)) {
    logError(kTag, QStringLiteral("refused (%1): %2").arg(QString::fromStdString(refusal->reason), shown(link)));
    return;
  }
  _take(std::get<std::string>(parsed), shown(link));
}

void DeepLinkRouter::receiveFile(const std::string& path) {
  _take(FileToOpen{QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))}, shown(path));
}

void DeepLinkRouter::_take(Waiting item, const QString& shownText) {
  // The QPointer turns null when the shell is destroyed without another screen being announced.
  // Without this step the item would reach _handle() and vanish there without a log line.
  if (_stage == Stage::shell && !_shell) _stage = Stage::elsewhere;
  switch (_stage) {
    case Stage::starting:
      // The newest eight are kept: a ninth item pushes out the oldest.
      if (_waiting.size() == kMaxWaiting) _waiting.pop_front();
      _waiting.push_back(std::move(item));
      logInfo(kTag, QStringLiteral("waiting for the window: ") + shownText);
      return;
    case Stage::elsewhere:
      logInfo(kTag, QStringLiteral("dropped (not signed in, or onboarding not finished): ") + shownText);
      return;
    case Stage::shell:
      _handle(item);
      return;
  }
}

void DeepLinkRouter::shellShown(QObject* shell, DatabaseService& database, OpenHandoff open, OpenFile openFile) {
  _stage = Stage::shell;
  _shell = shell;
  _database = &database;
  _open = std::move(open);
  _openFile = std::move(openFile);
  // The queue is moved out first, so a callback that leads back into the router cannot change the
  // deque being walked. Stage and callbacks are already set by then, so such an item is handled at
  // once.
  std::deque<Waiting> waiting = std::exchange(_waiting, {});
  for (const Waiting& item : waiting) _handle(item);
}

void DeepLinkRouter::otherScreenShown() {
  _stage = Stage::elsewhere;
  _shell = nullptr;
  _open = nullptr;
  _openFile = nullptr;
  // A raw pointer, unlike _shell, does not notice when its object goes, so it is let go together
  // with the shell.
  _database = nullptr;
  if (!_waiting.empty()) {
    logInfo(kTag, QStringLiteral("dropped %1 waiting link(s): not signed in, or onboarding not finished")
                      .arg(static_cast<qsizetype>(_waiting.size())));
    _waiting.clear();
  }
}

void DeepLinkRouter::_handle(const Waiting& item) {
  if (const auto* file = std::get_if<FileToOpen>(&item)) {
    // The file callback is optional in shellShown(); without one the path is ignored.
    if (_shell && _openFile) _openFile(file->path);
    return;
  }
  _redeem(std::get<std::string>(item));
}

void DeepLinkRouter::_redeem(const std::string& code) {
  if (!_shell || _database == nullptr || !_open) return;
  std::variant<HandoffBrowseFilter, QString> outcome = filterForPastedCode(*_database, QString::fromStdString(code));
  if (const QString* error = std::get_if<QString>(&outcome)) {
    logError(kTag, QStringLiteral("cannot open: ") + *error);
    return;
  }
  _open(std::get<HandoffBrowseFilter>(outcome));
}

}  // namespace zentu
