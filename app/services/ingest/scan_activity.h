// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The scans of the scan folders under way, whoever started them (the first scan of a folder
// just added, the resumption of interrupted first scans, a full scan from Home), as one account
// that pages follow instead of the scans they started themselves. A scan's progress therefore
// shows wherever it was started from, and no page offers to start a second scan over it.
//
// Scans may overlap. The account's totals add up every scan since the activity last began (when
// no scan ran before), and the activity ends when its last scan ends. A scan begun for given
// folders is also kept apart under each of them, so that a page listing folders can show each
// folder's own scan, while it runs and after.

#include "app/services/ingest/pipeline_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace zentu {

class ScanActivity : public QObject {
  Q_OBJECT
 public:
  // One scan's place in the account: its events are reported through it, and the scan ends
  // when it goes, however the scan ended (completed, cancelled, failed, its owner gone).
  class Run {
   public:
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    void report(const PipelineEvent& event);

   private:
    friend class ScanActivity;
    Run(ScanActivity& activity, qint64 id) : _activity(&activity), _id(id) {}
    QPointer<ScanActivity> _activity;
    qint64 _id;
  };

  // The latest scan begun for a folder.
  struct FolderScan {
    PipelineTotals totals;
    bool running = true;
    // It reported its completion (cancelled or not); a scan that ended without one failed.
    bool completed = false;
    bool cancelled = false;
    bool operator==(const FolderScan&) const = default;
  };

  explicit ScanActivity(QObject* parent = nullptr) : QObject(parent) {}

  // `folders`: the scan folders the scan is of, when it is of some in particular.
  std::unique_ptr<Run> begin(QStringList folders = {});

  bool running() const { return !_runs.empty(); }
  // The counts of the scans since the activity began: the last counts of those that ended and
  // the latest of those that run.
  PipelineTotals totals() const;
  // Some scan since the activity began reported its completion / its cancellation.
  bool completed() const { return _completed; }
  bool cancelled() const { return _cancelled; }
  // The latest scan begun for `folder` (the path as the scan was begun with), running or ended,
  // until the next one for it begins; none when no scan was begun for it.
  std::optional<FolderScan> folderScan(const QString& folder) const;

 Q_SIGNALS:
  // A scan began; running() is true.
  void began();
  // An event of a scan; totals() counts it already.
  void reported(const zentu::PipelineEvent& event);
  // A scan ended; running() tells whether others still run.
  void ended();

 private:
  void _report(qint64 id, const PipelineEvent& event);
  void _end(qint64 id);

  struct RunState {
    PipelineTotals totals;
    QStringList folders;
  };
  std::map<qint64, RunState> _runs;
  // Each folder's latest scan, and which run it is: an older run of the same folder still going
  // no longer speaks for it.
  std::map<QString, FolderScan> _folderScans;
  std::map<QString, qint64> _folderRuns;
  PipelineTotals _endedTotals;
  bool _completed = false;
  bool _cancelled = false;
  qint64 _lastId = 0;
};

}  // namespace zentu
