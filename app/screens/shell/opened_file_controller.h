// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What happens to a file or folder the desktop asked Zentu to open ("Open with Zentu", a path
// on the command line, a camera card): a photo or video of the library opens in Home's detail
// view; one inside a library folder that has no row yet is indexed first, alone, on the
// watcher's road; one outside every library folder opens only once the user agreed to add its
// folder (the addition Settings makes, with its checks), after it was indexed. A folder is
// offered for the library as the folder chooser adds it. Everything else is said plainly: a path
// that is not there, that cannot be read, that is no photo or video, or no file of this computer.
//
// A file the library keeps on its private side never shows on the public one: outside private
// mode it is neither opened nor indexed, and the user is told to enter private mode and open it
// again (private mode asks for the app password, which an outside start must not get around).
// A public file is not opened over the private side either: the user is told to leave private
// mode first.

#include "app/services/ingest/opened_file_facts.h"
#include "app/widgets/question_dialog.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace zentu {

class DatabaseService;
class PrivateModeState;

struct OpenedFileInputs {
  PrivateModeState& privateMode;
  // Reads the facts of a path off the UI thread (lookUpOpenedFile on a worker).
  std::function<QCoro::Task<OpenedFileFacts>(QString path)> lookUp;
  // Indexes one file of a library folder now, as the folder watcher does a new file; completes
  // once it was applied, whatever came of it.
  std::function<QCoro::Task<void>(QString path)> indexFile;
  // Adds a folder to the library as Settings does (addScanFolder); throws DatabaseException when
  // the library refuses it.
  std::function<QCoro::Task<void>(QString folder)> addFolder;
  // Asks the questions and says what happened (one "OK" button).
  Asker asker = ask;
  // The window the questions are shown over; may give null.
  std::function<QWidget*()> dialogParent;
};

class OpenedFileController : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    opened,             // its row opened in the detail view
    indexedAndOpened,   // in a library folder without a row: indexed, then opened
    addedAndOpened,     // outside: its folder added, the file indexed, then opened
    notAdded,           // outside, and the user chose not to add its folder
    addRefused,         // outside, and the library refused its folder
    notIndexed,         // indexing it gave no row (a damaged file)
    privateHidden,      // on the library's private side, outside private mode
    publicHidden,       // on the public side, in private mode
    folderAdded,        // a folder, added to the library
    folderInLibrary,    // a folder the library holds already
    notLocal,
    missing,
    unreadable,
    notMedia,
    failed,             // the library could not be read
  };

  static inline const QString kAddFolderQuestionName = QStringLiteral("openedFileAddFolder");
  static inline const QString kNoticeName = QStringLiteral("openedFileNotice");
  static inline const QString kAddText = QStringLiteral("Add folder");
  static inline const QString kCancelText = QStringLiteral("Cancel");
  static inline const QString kOkText = QStringLiteral("OK");

  using OpenItem = std::function<void(qint64 mediaId)>;

  explicit OpenedFileController(OpenedFileInputs inputs, QObject* parent = nullptr);

  // Opens `path` (as the host made it: an absolute path, or what could not be made one) through
  // `openItem`, asking and telling the user on the way. Never throws.
  QCoro::Task<Outcome> open(QString path, OpenItem openItem);

  // The texts said to the user; `name` is the file's or folder's name.
  static QString tellingText(Outcome outcome, const QString& name);

 private:
  QCoro::Task<Outcome> _openMedia(QString path, OpenedFileFacts facts, OpenItem openItem);
  QCoro::Task<Outcome> _offerFolder(QString path, OpenedFileFacts facts);
  QCoro::Task<std::optional<qint64>> _indexedRow(QString path);
  QCoro::Task<bool> _addFolder(QString folder);
  QCoro::Task<void> _tell(Outcome outcome, QString path);

  OpenedFileInputs _in;
};

}  // namespace zentu
