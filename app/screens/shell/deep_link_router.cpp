// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/deep_link_router.h"

#include "app/screens/assistant/handoff_redemption.h"
#include "app/utils/log.h"
#include "shared/deep_link.h"

#include <variant>

namespace zentu {
namespace {

const QString kTag = QStringLiteral("deep link");
// Enough to recognise a link in the log; an oversize one is not copied whole.
constexpr qsizetype kLoggedChars = 160;

QString shown(const std::string& link) {
  QString text = QString::fromUtf8(link.data(), static_cast<qsizetype>(link.size()));
  if (text.size() > kLoggedChars) text = text.left(kLoggedChars) + QStringLiteral("…");
  return text;
}

}  // namespace

DeepLinkRouter::DeepLinkRouter(QObject* parent) : QObject(parent) {}

void DeepLinkRouter::receive(const std::string& link) {
  const std::variant<std::string, DeepLinkRefusal> parsed = handoffCodeFromDeepLink(link);
  if (const auto* refusal = std::get_if<DeepLinkRefusal>(&parsed)) {
    logError(kTag, QStringLiteral("refused (%1): %2").arg(QString::fromStdString(refusal->reason), shown(link)));
    return;
  }
  const std::string& code = std::get<std::string>(parsed);
  if (_stage == Stage::shell && !_shell) _stage = Stage::elsewhere;
  switch (_stage) {
    case Stage::starting:
      if (_waiting.size() == kMaxWaiting) _waiting.pop_front();
      _waiting.push_back(code);
      logInfo(kTag, QStringLiteral("waiting for the window: ") + shown(link));
      return;
    case Stage::elsewhere:
      logInfo(kTag, QStringLiteral("dropped (not signed in, or onboarding not finished): ") + shown(link));
      return;
    case Stage::shell:
      _redeem(code);
      return;
  }
}

void DeepLinkRouter::shellShown(QObject* shell, DatabaseService& database, OpenHandoff open) {
  _stage = Stage::shell;
  _shell = shell;
  _database = &database;
  _open = std::move(open);
  std::deque<std::string> waiting = std::exchange(_waiting, {});
  for (const std::string& code : waiting) _redeem(code);
}

void DeepLinkRouter::otherScreenShown() {
  _stage = Stage::elsewhere;
  _shell = nullptr;
  _open = nullptr;
  _database = nullptr;
  if (!_waiting.empty()) {
    logInfo(kTag, QStringLiteral("dropped %1 waiting link(s): not signed in, or onboarding not finished")
                      .arg(static_cast<qsizetype>(_waiting.size())));
    _waiting.clear();
  }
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
