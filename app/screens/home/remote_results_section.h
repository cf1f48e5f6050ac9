// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "On your other devices": under the results of handed-over photos, one card per photo that only
// the user's other devices hold, naming the device and offering to open the photo there (an
// open request through the cloud, which that device picks up).

#include "app/models/remote_result_entry.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace zentu {

struct OpenRequestCreateResult;

// Sends an open request for one logical photo to one device; throws on any failure.
using OpenRequestSender =
    std::function<QCoro::Task<OpenRequestCreateResult>(QStringList logicalPhotoIds, QString targetDeviceId)>;

class RemoteResultsSection : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNoticeMs = 3000;
  // Wide enough for "Full photo is on <a device named by its owner>" on one line.
  static constexpr int kCardWidth = 240;

  RemoteResultsSection(OpenRequestSender send, std::function<void(const QString&, int)> showNotice,
                       QWidget* parent = nullptr);

  // Shows the entries, or hides the section without any.
  void setEntries(const std::vector<RemoteResultEntry>& entries);
  // The open button of a card: a request to the device, then a notice of how it went.
  QCoro::Task<void> openOn(RemoteResultEntry entry, AvailabilityDevice device);

 private:
  QWidget* _card(const RemoteResultEntry& entry, QWidget* parent);

  OpenRequestSender _send;
  std::function<void(const QString&, int)> _showNotice;
  std::vector<RemoteResultEntry> _entries;
  QWidget* _cards;
};

}  // namespace zentu
