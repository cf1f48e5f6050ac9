// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where "zentu://open?code=…" links from the host end up. A link's handoff code is redeemed
// exactly as a code pasted on the Assistant page (filterForPastedCode) and opened on Home
// through the shell. Links wait while the window is still starting; once the gate shows another
// screen than the shell (terms, sign-in, onboarding) they are dropped with a log line, since
// nobody signed in and onboarded is there to see the photos. Anything that is not an open link
// with a code is refused with a log line; the link is outside text and is logged escaped and cut.
// Files and folders to open ("Open with Zentu") take the same road: they wait with the links, in
// the order they came, and go to the shell's opener (OpenedFileController) once it is shown.

#include "app/models/browse_filter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <string>
#include <variant>

namespace zentu {

class DatabaseService;

class DeepLinkRouter : public QObject {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaxWaiting = 8;
  using OpenHandoff = std::function<void(const HandoffBrowseFilter&)>;
  using OpenFile = std::function<void(const QString& path)>;

  explicit DeepLinkRouter(QObject* parent = nullptr);

  // A link the host forwarded, as it came.
  void receive(const std::string& link);
  // A file or folder the host forwarded to open, as it came.
  void receiveFile(const std::string& path);
  // The gate shows the shell: waiting links are redeemed and files opened now, later ones at
  // once, for as long as `shell` lives and no other screen is shown.
  void shellShown(QObject* shell, DatabaseService& database, OpenHandoff open, OpenFile openFile = {});
  // The gate shows another screen: waiting and later links are dropped until the shell is back.
  void otherScreenShown();

 private:
  enum class Stage { starting, elsewhere, shell };

  // A waiting file to open, told from a waiting code.
  struct FileToOpen {
    QString path;
  };
  using Waiting = std::variant<std::string, FileToOpen>;

  void _take(Waiting item, const QString& shownText);
  void _handle(const Waiting& item);
  void _redeem(const std::string& code);

  Stage _stage = Stage::starting;
  std::deque<Waiting> _waiting;  // codes and files, oldest first
  QPointer<QObject> _shell;
  DatabaseService* _database = nullptr;
  OpenHandoff _open;
  OpenFile _openFile;
};

}  // namespace zentu
