// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/scan_activity.h"

namespace zentu {
// A Run carries the id of its entry in _runs: reports update that entry, and destroying the Run
// moves its last totals into _endedTotals. _folderRuns names the run that may write a folder's
// state, so an older overlapping run cannot overwrite a newer one. Once the activity is gone, the
// QPointer is null and the Run does nothing.
ScanActivity::Run::~Run() {
  if (_activity) _activity->_end(_id);
}

void ScanActivity::Run::report(const PipelineEvent& event) {
  if (_activity) _activity->_report(_id, event);
}

std::unique_ptr<ScanActivity::Run> ScanActivity::begin(QStringList folders) {
  // A scan that joins others under way keeps their sums and flags; folder states survive even this
  // reset.
  if (_runs.empty()) {
    _endedTotals = {};
    _completed = false;
    _cancelled = false;
  }
  const qint64 id = ++_lastId;
  for (const QString& folder : folders) {
    _folderScans[folder] = FolderScan{};
    _folderRuns[folder] = id;
  }
  _runs.emplace(id, RunState{PipelineTotals{}, std::move(folders)});
  Q_EMIT began();
  return std::unique_ptr<Run>(new Run(*this, id));
}

PipelineTotals ScanActivity::totals() const {
  PipelineTotals sum = _endedTotals;
  for (const auto& [id, run] : _runs) sum += run.totals;
  return sum;
}

std::optional<ScanActivity::FolderScan> ScanActivity::folderScan(const QString& folder) const {
  const auto found = _folderScans.find(folder);
  if (found == _folderScans.end()) return std::nullopt;
  return found->second;
}

void ScanActivity::_report(qint64 id, const PipelineEvent& event) {
  const auto run = _runs.find(id);
  if (run == _runs.end()) return;
  // Replaces the earlier counts instead of adding: reports of 10 and then 25 leave 25, not 35.
  run->second.totals = totalsOf(event);
  const auto* completed = std::get_if<PipelineCompleted>(&event);
  if (completed != nullptr) {
    _completed = true;
    // One cancelled scan keeps this flag set for the whole activity, while each folder takes only
    // its own run's result.
    _cancelled = _cancelled || completed->cancelled;
  }
  for (const QString& folder : run->second.folders) {
    if (_folderRuns[folder] != id) continue;
    FolderScan& scan = _folderScans[folder];
    scan.totals = run->second.totals;
    if (completed != nullptr) {
      scan.completed = true;
      scan.cancelled = completed->cancelled;
    }
  }
  Q_EMIT reported(event);
}

void ScanActivity::_end(qint64 id) {
  const auto run = _runs.find(id);
  if (run == _runs.end()) return;
  // Added before the entry is erased, so totals() reads the same once the run has ended.
  _endedTotals += run->second.totals;
  for (const QString& folder : run->second.folders) {
    if (_folderRuns[folder] == id) _folderScans[folder].running = false;
  }
  _runs.erase(run);
  // Emitted after the erase, so a directly connected slot sees running() false when this was the
  // last scan.
  Q_EMIT ended();
}

}  // namespace zentu
