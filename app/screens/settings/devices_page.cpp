// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/devices_page.h"

#include "app/models/device_platform.h"
#include "app/widgets/question_dialog.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/style_roles.h"
#include "app/widgets/back_navigation.h"
#include "app/widgets/busy_spinner.h"
#include "app/widgets/device_glyph.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace zentu {

// Fetches the account's device list from the API service and shows it as rows, each with a button
// that removes the device after a question. The controller keeps the state (loading flag, error,
// last answer) and emits changed(); the page answers by rebuilding its whole body from that state,
// so nothing is patched in place. Requests are coroutines that may still be waiting when the page
// is closed, so a QPointer is taken before each wait and tested after it. A removal needs no
// second load, since the service's answer to it is the new list.
DevicesController::DevicesController(ApiService& api, DatabaseService& database, QObject* parent)
    : QObject(parent), _api(api), _database(database) {}

// The id is looked up on the first call and kept, so drawing many rows costs one lookup. The
// reference points into a member and is good for as long as the controller lives.
const QString& DevicesController::thisDeviceId() {
  if (!_thisDeviceId) _thisDeviceId = _database.getOrCreateDeviceId();
  return *_thisDeviceId;
}

QCoro::Task<void> DevicesController::load() {
  // The controller is a child of the page, so closing the page during the request destroys this
  // object. After the wait, members may be touched only once the guard is found non-null.
  QPointer<DevicesController> guard(this);
  _loading = true;
  // The old error goes but the old result stays: render() looks at the loading flag first, so the
  // spinner covers the earlier list until the answer is in.
  _error.reset();
  Q_EMIT changed();
  std::optional<DeviceRegistryResult> loaded;
  try {
    DeviceRegistryResult answer = co_await _api.listDevices();
    loaded = std::move(answer);
  } catch (const std::exception&) {
    // Failures are not told apart: the text asks for another try either way.
  }
  if (!guard) co_return;
  if (loaded) {
    _result = std::move(loaded);
  } else {
    // An earlier result is kept here too. render() tests the error before the result, so the page
    // shows the failure and not the outdated list.
    _error = kLoadFailed;
  }
  // Lowered only after the result or the error is set, because the slots of changed() run within
  // the emit and read all of them.
  _loading = false;
  Q_EMIT changed();
}

// The loading flag is left alone, so the present list stays on screen during the request. The id
// is taken by value, which puts a copy in the coroutine's frame, where it outlives the suspension.
QCoro::Task<bool> DevicesController::remove(QString deviceId) {
  QPointer<DevicesController> guard(this);
  std::optional<DeviceRegistryResult> answer;
  try {
    DeviceRegistryResult result = co_await _api.deregisterDevice(deviceId);
    answer = std::move(result);
  } catch (const std::exception&) {
  }
  // A controller destroyed during the wait gives false as well, so a caller must check that it
  // still exists before it reports a failure.
  if (!guard || !answer) co_return false;
  _result = std::move(answer);
  Q_EMIT changed();
  co_return true;
}

// Empty until a first answer is in. Three devices under a cap of five read "3 of 5 devices".
QString DevicesController::header() const {
  if (!_result) return {};
  return QStringLiteral("%1 of %2 devices").arg(_result->devices.size()).arg(_result->cap);
}

// A name that is missing, empty or only spaces counts as none: "  " trims to "" and the platform's
// noun is used.
QString DevicesController::title(const DeviceInfo& device) {
  const QString name = device.displayName.value_or(QString()).trimmed();
  return name.isEmpty() ? device_platform::deviceNoun(device.platform) : name;
}

// Ids are compared, not names, so two computers of the same name are still told apart. It is not
// const because the id may be looked up here for the first time.
QString DevicesController::subtitle(const DeviceInfo& device) {
  return device.deviceId == thisDeviceId() ? QStringLiteral("This device") : device_platform::systemName(device.platform);
}

// False before a first answer, when nothing can be said yet. True for a loaded but empty list, as
// none_of over an empty range is true.
bool DevicesController::thisDeviceUnlisted() {
  if (!_result) return false;
  const QString& mine = thisDeviceId();
  return std::none_of(_result->devices.begin(), _result->devices.end(),
                      [&mine](const DeviceInfo& device) { return device.deviceId == mine; });
}

DevicesPage::DevicesPage(ApiService& api, DatabaseService& database, std::function<void(const QString&, int)> showNotice,
                         QWidget* parent)
    : QWidget(parent),
      _controller(new DevicesController(api, database, this)),
      _showNotice(std::move(showNotice)),
      _body(nullptr),
      _list(nullptr) {
  setObjectName(QStringLiteral("devicesPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 12, 24, 24);
  auto* bar = new QHBoxLayout;
  auto* back = new QToolButton(this);
  back->setObjectName(QStringLiteral("devicesBack"));
  back->setIcon(glyphIcon(Glyph::arrowBack));
  back->setToolTip(QStringLiteral("Back"));
  markBackButton(back);
  // Deferred, because the click comes from a child of this page: deleting at once would destroy
  // the button while its signal is still being handled.
  connect(back, &QToolButton::clicked, this, &QObject::deleteLater);
  bar->addWidget(back);
  QLabel* title = plainLabel(QStringLiteral("Devices"), this);
  title->setObjectName(QStringLiteral("devicesTitle"));
  title->setProperty(style::kTextStyle, style::kTitleLarge);
  bar->addWidget(title, 1);
  auto* reload = new QToolButton(this);
  reload->setObjectName(QStringLiteral("devicesReload"));
  reload->setIcon(glyphIcon(Glyph::refresh));
  reload->setToolTip(QStringLiteral("Reload"));
  // The returned task is dropped on purpose; a QCoro coroutine runs on without its Task object.
  connect(reload, &QToolButton::clicked, this, [this] { _controller->load(); });
  bar->addWidget(reload);
  outer->addLayout(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _body = new QWidget(scroll);
  _list = new QVBoxLayout(_body);
  _list->setContentsMargins(0, 12, 0, 0);
  _list->setSpacing(8);
  scroll->setWidget(_body);
  outer->addWidget(scroll, 1);

  // Connected before load() is called: a QCoro task starts at once, so changed() is emitted before
  // that call returns. The first render() already shows the spinner, as the loading flag starts
  // out true.
  connect(_controller, &DevicesController::changed, this, &DevicesPage::render);
  render();
  _controller->load();
}

// Shows at most one of spinner, error and list. The order of the tests matters, since an older
// result may still be held during a reload or after a failed one.
void DevicesPage::render() {
  clearLayout(_list);
  if (_controller->loading()) {
    auto* spinner = new BusySpinner(32, _body);
    spinner->setObjectName(QStringLiteral("devicesSpinner"));
    _list->addWidget(spinner, 0, Qt::AlignHCenter);
  } else if (_controller->error()) {
    QLabel* error = plainLabel(*_controller->error(), _body);
    error->setObjectName(QStringLiteral("devicesError"));
    error->setAlignment(Qt::AlignHCenter);
    _list->addWidget(error);
    auto* retry = new QPushButton(glyphIcon(Glyph::refresh, false, QPalette::HighlightedText), QStringLiteral("Retry"), _body);
    retry->setObjectName(QStringLiteral("devicesRetry"));
    retry->setProperty(style::kKind, style::kFilled);
    connect(retry, &QPushButton::clicked, this, [this] { _controller->load(); });
    _list->addWidget(retry, 0, Qt::AlignHCenter);
  } else if (_controller->result()) {
    QLabel* header = plainLabel(_controller->header(), _body);
    header->setObjectName(QStringLiteral("devicesHeader"));
    header->setProperty(style::kTextStyle, style::kTitleMedium);
    _list->addWidget(header);
    // An empty list never says there are no devices: this computer is signed in.
    if (_controller->thisDeviceUnlisted()) {
      QLabel* unlisted = plainLabel(DevicesController::kThisDeviceUnlisted, _body);
      unlisted->setObjectName(QStringLiteral("devicesThisUnlisted"));
      unlisted->setProperty(style::kTextStyle, style::kBodyMedium);
      unlisted->setProperty(style::kTone, style::kToneMuted);
      unlisted->setWordWrap(true);
      _list->addWidget(unlisted);
    }
    for (const DeviceInfo& device : _controller->result()->devices) {
      auto* row = new QWidget(_body);
      row->setObjectName(QStringLiteral("deviceRow"));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 4, 0, 4);
      auto* icon = new GlyphLabel(deviceGlyph(device.platform), 24, QPalette::WindowText, row);
      icon->setObjectName(QStringLiteral("deviceIcon"));
      line->addWidget(icon);
      auto* texts = new QVBoxLayout;
      QLabel* name = plainLabel(DevicesController::title(device), row);
      name->setObjectName(QStringLiteral("deviceTitle"));
      name->setProperty(style::kTextStyle, style::kBodyLarge);
      texts->addWidget(name);
      QLabel* sub = plainLabel(_controller->subtitle(device), row);
      sub->setObjectName(QStringLiteral("deviceSubtitle"));
      sub->setProperty(style::kTextStyle, style::kBodySmall);
      sub->setProperty(style::kTone, style::kToneMuted);
      texts->addWidget(sub);
      line->addLayout(texts, 1);
      auto* remove = new QToolButton(row);
      remove->setObjectName(QStringLiteral("deviceRemove"));
      remove->setIcon(glyphIcon(Glyph::close));
      remove->setToolTip(QStringLiteral("Remove"));
      // The device is captured by value: the loop's reference points into the result, which a
      // later answer replaces.
      connect(remove, &QToolButton::clicked, this, [this, device] { _confirmRemoval(device); });
      line->addWidget(remove);
      _list->addWidget(row);
    }
  }
  // Takes up the spare height, so that a short list stays at the top.
  _list->addStretch(1);
}

// Only a failure is reported; on success the redrawn list is the answer. The page can go away
// during either wait, so the guard is tested after both.
QCoro::Task<void> DevicesPage::_confirmRemoval(DeviceInfo device) {
  QPointer<DevicesPage> guard(this);
  const QString name = DevicesController::title(device);
  const bool yes = co_await askYesNo(
      this, QStringLiteral("removeDeviceDialog"), QStringLiteral("Remove device?"),
      QStringLiteral("Remove \"") + name +
          QStringLiteral("\"? Its photos stay safe. It re-registers automatically if you open Zentu on it again."),
      QStringLiteral("Cancel"), QStringLiteral("Remove"));
  if (!guard || !yes) co_return;
  const bool removed = co_await guard->_controller->remove(device.deviceId);
  if (!guard) co_return;
  // The notice function may be empty, and calling an empty std::function throws.
  if (!removed && guard->_showNotice) guard->_showNotice(DevicesController::kRemoveFailed, DevicesController::kNoticeMs);
}

}  // namespace zentu
