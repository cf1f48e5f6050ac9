// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/cloud_folder_access_section.h"

#include "app/screens/settings/cloud_access_texts.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/cloud_resync_rearm.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"
#include "app/utils/style_roles.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/toggle_switch.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace zentu {
namespace {

// Keeps the page's scan folders for the cloud and draws a switch for each. The controller holds
// the list, the busy flag and the last error; the widget keeps no such state and rebuilds its rows
// from the controller at every changed(). A switch calls toggle, which writes the choice to the
// library, sends the resulting set to the service and then starts a sync or a purge, or writes the
// old choice back on failure. Photo library entries are dropped from the given list and from each
// list read back.
std::vector<ScanFolder> withoutPhotoLibrary(std::vector<ScanFolder> folders) {
  std::erase_if(folders, [](const ScanFolder& folder) { return folder.isPhotoKitLibrary(); });
  return folders;
}

// "/data/Pictures" gives "Pictures"; "/" or a path ending in a slash has no file name, so the
// whole path is returned and the row's title is not blank.
QString lastComponent(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return name.isEmpty() ? path : name;
}

}  // namespace

CloudFolderAccessController::CloudFolderAccessController(DatabaseService& database, ApiService& api,
                                                         CloudSyncHooks sync, AccountGate account, QObject* parent)
    : QObject(parent), _database(database), _api(api), _sync(std::move(sync)), _account(std::move(account)) {}

void CloudFolderAccessController::setFolders(const std::vector<ScanFolder>& folders) {
  // Compared with the list last given, not with _folders, which lacks the photo library and takes
  // in what toggle stored. When the page hands over the same list again after a toggle, the newer
  // switch state stays.
  if (folders == _given) return;
  _given = folders;
  _folders = withoutPhotoLibrary(folders);
  Q_EMIT changed();
}

QString CloudFolderAccessController::countLine() const {
  // A private folder counts in neither number, even with cloudIncluded set: one shared, one
  // unshared and one private folder give 1 of 2.
  const auto sharing = std::count_if(_folders.begin(), _folders.end(),
                                     [](const ScanFolder& f) { return f.cloudIncluded && !f.isPrivate; });
  const auto shareable = std::count_if(_folders.begin(), _folders.end(), [](const ScanFolder& f) { return !f.isPrivate; });
  return cloud_texts::folderSharingLine(sharing, shareable);
}

QCoro::Task<void> CloudFolderAccessController::toggle(ScanFolder folder, bool include) {
  // One change at a time, since each sends the whole set read back from the store and may have to
  // write its own choice back.
  if (!folder.id || _busy || folder.isPrivate || _account.needsAccount()) co_return;
  QPointer<CloudFolderAccessController> guard(this);
  _busy = true;
  _error.reset();
  Q_EMIT changed();
  // Taken before the first co_await: the controller may be gone afterwards, and these references
  // do not go through it. Both services must outlive the work.
  DatabaseService& database = _database;
  ApiService& api = _api;
  QString failure;
  bool failed = false;
  try {
    const qint64 id = *folder.id;
    const bool set = co_await useLibraryOffThread(
        database, [id, include](DatabaseService& library) { return library.setScanFolderCloudIncluded(id, include); },
        {.access = DatabaseService::Access::readWrite});
    // A false answer stops only a switch-on, which then takes the same path as a refusal by the
    // service; a switch-off carries on.
    if (!set && include) throw std::runtime_error("the folder cannot be shared");
    if (guard) guard->_folders = withoutPhotoLibrary(database.listScanFolders());
    const std::vector<ScanFolder> stored = withoutPhotoLibrary(database.listScanFolders());
    const CloudFolderLists lists = cloudFolderLists(stored);
    // Awaited before a sync or purge starts, so a throw here leaves both undone and leads to the
    // set-back below.
    const QStringList answered =
        co_await api.setCloudIncludedFolders(lists.included, database.getOrCreateDeviceId(), lists.known);
    Q_UNUSED(answered);
    if (!guard) co_return;
    if (include) {
      if (guard->_sync.startSync) guard->_sync.startSync();
    } else {
      // Not waited for: a failure only leaves a line in the log.
      [](ApiService& service, QString path) -> QCoro::Task<void> {
        // The service and the path come in as parameters because a coroutine keeps its parameters
        // in its frame. Captures would live in the temporary lambda, which is gone at the end of
        // this statement while the request still runs.
        try {
          const CloudFolderDataDeleted deleted = co_await service.deleteCloudFolderData(path);
          Q_UNUSED(deleted);
        } catch (const std::exception& error) {
          logError(QStringLiteral("cloud-folder"), QStringLiteral("folder-scoped purge failed for ") + path +
                                                       QStringLiteral(": ") + QString::fromUtf8(error.what()));
        }
      }(api, folder.path);
    }
    if (guard->_sync.scheduleSnapshot) guard->_sync.scheduleSnapshot(kSnapshotDelayMs);
  } catch (const std::exception& error) {
    // C++ allows no co_await inside a catch handler, so the failure is only noted here and the
    // set-back, which awaits, follows outside.
    failed = true;
    failure = QString::fromUtf8(error.what());
  }
  if (failed) {
    // Back to what it was, in the store and on screen.
    const qint64 id = *folder.id;
    // A try of its own: if the set-back throws too, that is logged and the code below still
    // reports the first failure and clears the busy flag.
    try {
      co_await useLibraryOffThread(
          database, [id, include](DatabaseService& library) { library.setScanFolderCloudIncluded(id, !include); },
          {.access = DatabaseService::Access::readWrite});
    } catch (const std::exception& error) {
      logError(QStringLiteral("settings"), QStringLiteral("folder access could not be set back: ") +
                                               QString::fromUtf8(error.what()));
    }
    logError(QStringLiteral("settings"), QStringLiteral("folder access update failed: ") + failure);
    if (!guard) co_return;
    // Read again rather than flipped in memory, so the switch shows what the store holds even when
    // the set-back failed.
    guard->_folders = withoutPhotoLibrary(database.listScanFolders());
    guard->_error = kFailed;
  }
  if (!guard) co_return;
  // Cleared before changed(), because render reads busy() to decide whether the new switches can
  // be used.
  guard->_busy = false;
  Q_EMIT guard->changed();
}

CloudFolderAccessSection::CloudFolderAccessSection(CloudFolderAccessController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _body(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("cloudFolderAccessSection"));
  _body->setContentsMargins(0, 0, 0, 0);
  _body->setSpacing(8);
  connect(&_controller, &CloudFolderAccessController::changed, this, &CloudFolderAccessSection::render);
  // The controller may hold folders already, and changed() only tells of later changes.
  render();
}

void CloudFolderAccessSection::render() {
  clearLayout(_body);
  // Without an account the Cloud AI Access section just above says so, once for the page; the
  // folders it would list wait with it.
  if (_controller.account().needsAccount()) return;
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  _body->addWidget(divider);
  const auto text = [this](const QString& value, const char* textStyle, const char* tone, const QString& name) {
    QLabel* label = plainLabel(value, this);
    label->setObjectName(name);
    label->setProperty(style::kTextStyle, textStyle);
    if (tone) label->setProperty(style::kTone, tone);
    label->setWordWrap(true);
    _body->addWidget(label);
    return label;
  };
  text(QStringLiteral("Folder access"), style::kTitleMedium, nullptr, QStringLiteral("folderAccessTitle"));
  text(QStringLiteral("Choose which folders AI assistants can search through Cloud AI Access. A folder you add is "
                      "included until you turn it off here. Private folders are never eligible."),
       style::kBodySmall, style::kToneMuted, QStringLiteral("folderAccessText"));
  text(_controller.countLine(), style::kBodySmall, style::kToneMuted, QStringLiteral("folderAccessCount"));
  if (_controller.error()) text(*_controller.error(), style::kBodySmall, style::kToneError, QStringLiteral("folderAccessError"));
  // Also the case when the photo library was the only folder given, since the controller has
  // dropped it.
  if (_controller.folders().empty()) {
    text(QStringLiteral("Add a folder under \"Scan folders\" first."), style::kBodySmall, style::kToneMuted,
         QStringLiteral("folderAccessEmpty"));
    return;
  }
  for (const ScanFolder& folder : _controller.folders()) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("folderAccessRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Private is asked first: a private folder whose cloudIncluded is still set gets the lock
    // here, and its switch below is off and disabled.
    const Glyph glyph = folder.isPrivate ? Glyph::lock : folder.cloudIncluded ? Glyph::cloud : Glyph::folder;
    layout->addWidget(new GlyphLabel(glyph, 20, folder.cloudIncluded && !folder.isPrivate ? QPalette::Highlight
                                                                                            : QPalette::PlaceholderText,
                                     row));
    auto* texts = new QVBoxLayout;
    QLabel* title = plainLabel(lastComponent(folder.path), row);
    title->setObjectName(QStringLiteral("folderAccessName"));
    title->setProperty(style::kTextStyle, style::kBodyLarge);
    texts->addWidget(title);
    QLabel* subtitle = plainLabel(folder.isPrivate ? QStringLiteral("Not eligible (private folder)") : folder.path, row);
    subtitle->setObjectName(QStringLiteral("folderAccessPath"));
    subtitle->setProperty(style::kTextStyle, style::kBodySmall);
    subtitle->setProperty(style::kTone, style::kToneMuted);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    auto* toggle = new ToggleSwitch(title->text(), row);
    toggle->setObjectName(QStringLiteral("folderAccessSwitch"));
    // Set before the signal is connected, so that showing the stored state cannot reach toggle as
    // if the user had changed it.
    toggle->setChecked(folder.cloudIncluded && !folder.isPrivate);
    toggle->setEnabled(!folder.isPrivate && !_controller.busy());
    // The folder is captured by value, since toggle replaces the controller's list that the loop's
    // reference points into.
    connect(toggle, &ToggleSwitch::toggled, this, [this, folder](bool on) { _controller.toggle(folder, on); });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    row->setEnabled(!folder.isPrivate);
    _body->addWidget(row);
  }
}

}  // namespace zentu
