// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/opened_file_controller.h"

#include "app/models/sql_row.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/ingest/folder_paths.h"
#include "app/services/ingest/scan_folder_addition.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

#include <QPointer>

#include <exception>

namespace zentu {
namespace {

// Decides what happens to a path handed to the program from outside: look it up, then open it,
// offer its folder, or say why not. open sorts by kind and passes media to _openMedia and folders
// to _offerFolder; both add through _addFolder, and media not yet indexed goes through
// _indexedRow. The outcome is returned to the caller, and _tell shows a notice for those that have
// a text. Each step may wait for a dialog or the library, so a QPointer is tested before members
// are used again.
const QString kOpenFileTag = QStringLiteral("open file");

// "/media/a.jpg" has its last slash at 6, so the name starts at 7: "a.jpg". With no slash the
// index is -1 and the whole string is taken; a path ending in a slash would give nothing and is
// returned whole.
QString nameOf(const QString& path) {
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  return name.isEmpty() ? path : name;
}

// A message with one button. Its answer carries no choice, so callers wait for it and drop it.
Question notice(QString text) {
  return Question{
      .objectName = OpenedFileController::kNoticeName,
      .title = QStringLiteral("Open with Zentu"),
      .text = std::move(text),
      .buttons = {QuestionButton{.text = OpenedFileController::kOkText,
                                 .kind = QuestionButton::Kind::filled,
                                 .answer = 0,
                                 .objectName = QStringLiteral("questionConfirm")}},
  };
}

}  // namespace

OpenedFileController::OpenedFileController(OpenedFileInputs inputs, QObject* parent)
    : QObject(parent), _in(std::move(inputs)) {}

QString OpenedFileController::tellingText(Outcome outcome, const QString& name) {
  // There is no default case, so a compiler can warn when a new outcome is not handled here.
  switch (outcome) {
    case Outcome::notAdded:
      return QStringLiteral("“%1” was not added to your library, and its folder stays as it was.").arg(name);
    case Outcome::notIndexed:
      return QStringLiteral("“%1” could not be read as a photo or video: it may be damaged.").arg(name);
    case Outcome::privateHidden:
      return QStringLiteral("“%1” is in a private folder. Turn on private mode on Home, then open it again.").arg(name);
    case Outcome::publicHidden:
      return QStringLiteral("Private mode is on. Turn it off on Home to open “%1”.").arg(name);
    case Outcome::folderInLibrary:
      return QStringLiteral("The folder “%1” is in your library already.").arg(name);
    case Outcome::notLocal:
      return QStringLiteral("Zentu opens files on this computer only; “%1” is not one.").arg(name);
    case Outcome::missing:
      return QStringLiteral("“%1” was not found: it may have been moved or deleted.").arg(name);
    case Outcome::unreadable:
      return QStringLiteral("“%1” cannot be read: you do not have permission to open it.").arg(name);
    case Outcome::notMedia:
      return QStringLiteral("“%1” is not a photo or video that Zentu reads.").arg(name);
    case Outcome::failed:
      return QStringLiteral("“%1” cannot be opened now: the library could not be read.").arg(name);
    // These give an empty text, which _tell takes as nothing to show. The opened and added ones
    // need no message, and for addRefused _addFolder has already shown the reason.
    case Outcome::opened:
    case Outcome::indexedAndOpened:
    case Outcome::addedAndOpened:
    case Outcome::addRefused:
    case Outcome::folderAdded:
      break;
  }
  return QString();
}

QCoro::Task<OpenedFileController::Outcome> OpenedFileController::open(QString path, OpenItem openItem) {
  QPointer<OpenedFileController> guard(this);
  OpenedFileFacts facts;
  // Carries the failure out of the handler, because co_await is not allowed inside a catch block
  // and the notice has to be waited for.
  bool read = false;
  try {
    facts = co_await _in.lookUp(path);
    read = true;
  } catch (...) {
    logError(kOpenFileTag, QStringLiteral("cannot look up %1: %2").arg(path, describeFailure(std::current_exception())));
  }
  // Without the controller there are no inputs left to ask through, so this ends silently.
  if (!guard) co_return Outcome::failed;
  if (!read) {
    co_await _tell(Outcome::failed, path);
    co_return Outcome::failed;
  }
  // The kinds that can't be opened just set this and share the log line and notice below; folder
  // and media return from inside the switch.
  Outcome outcome = Outcome::failed;
  switch (facts.kind) {
    case OpenedFileFacts::Kind::notLocal:
      outcome = Outcome::notLocal;
      break;
    case OpenedFileFacts::Kind::missing:
      outcome = Outcome::missing;
      break;
    case OpenedFileFacts::Kind::unreadable:
      outcome = Outcome::unreadable;
      break;
    case OpenedFileFacts::Kind::notMedia:
      outcome = Outcome::notMedia;
      break;
    case OpenedFileFacts::Kind::folder: {
      const Outcome offered = co_await _offerFolder(path, std::move(facts));
      co_return offered;
    }
    case OpenedFileFacts::Kind::media: {
      const Outcome opened = co_await _openMedia(path, std::move(facts), std::move(openItem));
      co_return opened;
    }
  }
  logInfo(kOpenFileTag, QStringLiteral("not opened: %1 (%2)").arg(path, tellingText(outcome, nameOf(path))));
  co_await _tell(outcome, path);
  co_return outcome;
}

QCoro::Task<OpenedFileController::Outcome> OpenedFileController::_openMedia(QString path, OpenedFileFacts facts,
                                                                            OpenItem openItem) {
  QPointer<OpenedFileController> guard(this);
  // Decided before anything is indexed or shown: a private file opened from outside leaves no
  // trace on the public side, not even a row made for it there.
  const bool privateMode = _in.privateMode.isPrivate();
  // Both sides have to match: a private file with private mode off gives privateHidden, a public
  // file with it on gives publicHidden.
  if (facts.isPrivate != privateMode) {
    const Outcome hidden = facts.isPrivate ? Outcome::privateHidden : Outcome::publicHidden;
    logInfo(kOpenFileTag, QStringLiteral("not opened on this side of the library: %1").arg(path));
    co_await _tell(hidden, path);
    co_return hidden;
  }
  // The file has a row already, so nothing is asked or indexed.
  if (facts.mediaId) {
    logInfo(kOpenFileTag, QStringLiteral("opened in the detail view: %1").arg(path));
    openItem(*facts.mediaId);
    co_return Outcome::opened;
  }
  Outcome done = Outcome::indexedAndOpened;
  if (!facts.folder) {
    // arg with two strings fills both places in one pass, so a "%2" inside a file name is not
    // replaced by the folder.
    const std::optional<int> answer = co_await _in.asker(
        _in.dialogParent ? _in.dialogParent() : nullptr,
        yesNoQuestion(kAddFolderQuestionName, QStringLiteral("Add its folder to your library?"),
                      QStringLiteral("“%1” is not in your library. Add its folder, %2, to your library? Zentu then "
                                     "indexes the folder as it does those you add in Settings.")
                          .arg(nameOf(path), folderOf(path)),
                      kCancelText, kAddText));
    if (!guard) co_return Outcome::notAdded;
    // An empty answer also differs from kYesAnswer, so it counts as a no.
    if (answer != kYesAnswer) {
      co_await _tell(Outcome::notAdded, path);
      co_return Outcome::notAdded;
    }
    const bool added = co_await _addFolder(folderOf(path));
    // The guard is tested first, but both cases return the same outcome; a refusal has been
    // explained by _addFolder.
    if (!guard || !added) co_return Outcome::addRefused;
    done = Outcome::addedAndOpened;
  }
  // The file is indexed by itself here even when its folder has just been added, because its row
  // is needed now to open it.
  const std::optional<qint64> row = co_await _indexedRow(path);
  if (!guard) co_return Outcome::failed;
  if (!row) {
    co_await _tell(Outcome::notIndexed, path);
    co_return Outcome::notIndexed;
  }
  logInfo(kOpenFileTag, QStringLiteral("%1, then opened in the detail view: %2")
                    .arg(done == Outcome::addedAndOpened ? QStringLiteral("its folder added and indexed")
                                                         : QStringLiteral("indexed"),
                         path));
  openItem(*row);
  co_return done;
}

QCoro::Task<OpenedFileController::Outcome> OpenedFileController::_offerFolder(QString path, OpenedFileFacts facts) {
  QPointer<OpenedFileController> guard(this);
  // The folder is known to the library already, so the user is told and no question is asked.
  if (facts.folder) {
    co_await _tell(Outcome::folderInLibrary, path);
    co_return Outcome::folderInLibrary;
  }
  const std::optional<int> answer = co_await _in.asker(
      _in.dialogParent ? _in.dialogParent() : nullptr,
      yesNoQuestion(kAddFolderQuestionName, QStringLiteral("Add this folder to your library?"),
                    QStringLiteral("Add %1 to your library? Zentu indexes its photos and videos as it does those of "
                                   "the folders you add in Settings.")
                        .arg(path),
                    kCancelText, kAddText));
  // Unlike a no for a single file, a no here shows no further notice: the user was asked about the
  // folder itself and nothing else was to be opened.
  if (!guard || answer != kYesAnswer) co_return Outcome::notAdded;
  const bool added = co_await _addFolder(path);
  co_return added ? Outcome::folderAdded : Outcome::addRefused;
}

// Indexes one file and looks it up again, since the facts read earlier have no row for it. An
// exception and a lookup without a row both give nullopt, and the caller shows the same notice for
// them.
QCoro::Task<std::optional<qint64>> OpenedFileController::_indexedRow(QString path) {
  QPointer<OpenedFileController> guard(this);
  try {
    co_await _in.indexFile(path);
    // The second lookup is called through _in, which is gone with the controller.
    if (!guard) co_return std::nullopt;
    const OpenedFileFacts facts = co_await _in.lookUp(path);
    co_return facts.mediaId;
  } catch (...) {
    logError(kOpenFileTag, QStringLiteral("cannot index %1: %2").arg(path, describeFailure(std::current_exception())));
    co_return std::nullopt;
  }
}

// True when the folder was added. On failure the reason is kept in refusal until the handlers are
// left, then logged and shown, so callers need no message of their own.
QCoro::Task<bool> OpenedFileController::_addFolder(QString folder) {
  QPointer<OpenedFileController> guard(this);
  QString refusal;
  try {
    co_await _in.addFolder(folder);
    logInfo(kOpenFileTag, QStringLiteral("folder added: %1").arg(folder));
    co_return true;
  } catch (const DatabaseException& error) {
    // Library refusals get their own wording; the general handler must stay after this one, or it
    // would not compile.
    refusal = scanFolderRefusalText(error);
  } catch (...) {
    refusal = describeFailure(std::current_exception());
  }
  logError(kOpenFileTag, QStringLiteral("folder not added: %1: %2").arg(folder, refusal));
  // The log line needs no member and is written either way; the dialog needs _in and is skipped
  // once the controller has gone.
  if (guard) {
    const std::optional<int> answered = co_await _in.asker(
        _in.dialogParent ? _in.dialogParent() : nullptr,
        notice(QStringLiteral("%1 could not be added to your library: %2").arg(folder, refusal)));
    (void)answered;
  }
  co_return false;
}

QCoro::Task<void> OpenedFileController::_tell(Outcome outcome, QString path) {
  const QString text = tellingText(outcome, nameOf(path));
  if (text.isEmpty()) co_return;
  // Without a dialogParent hook the question gets a null parent. Callers must have tested their
  // guard before they come here, because _in is read at once.
  const std::optional<int> answered = co_await _in.asker(_in.dialogParent ? _in.dialogParent() : nullptr, notice(text));
  (void)answered;
}

}  // namespace zentu
