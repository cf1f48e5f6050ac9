#include "app/services/ingest/scan_activity.h"

namespace zentu {
namespace {

void addTo(PipelineTotals& sum, const PipelineTotals& more) {
  sum.processed += more.processed;
  sum.skipped += more.skipped;
  sum.failed += more.failed;
}

}  // namespace

ScanActivity::Run::~Run() {
  if (_activity) _activity->_end(_id);
}

void ScanActivity::Run::report(const PipelineEvent& event) {
  if (_activity) _activity->_report(_id, event);
}

std::unique_ptr<ScanActivity::Run> ScanActivity::begin() {
  if (_runs.empty()) {
    _endedTotals = {};
    _completed = false;
    _cancelled = false;
  }
  const qint64 id = ++_lastId;
  _runs.emplace(id, PipelineTotals{});
  Q_EMIT began();
  return std::unique_ptr<Run>(new Run(*this, id));
}

PipelineTotals ScanActivity::totals() const {
  PipelineTotals sum = _endedTotals;
  for (const auto& [id, totals] : _runs) addTo(sum, totals);
  return sum;
}

void ScanActivity::_report(qint64 id, const PipelineEvent& event) {
  const auto run = _runs.find(id);
  if (run == _runs.end()) return;
  run->second = totalsOf(event);
  if (const auto* completed = std::get_if<PipelineCompleted>(&event)) {
    _completed = true;
    _cancelled = _cancelled || completed->cancelled;
  }
  Q_EMIT reported(event);
}

void ScanActivity::_end(qint64 id) {
  const auto run = _runs.find(id);
  if (run == _runs.end()) return;
  addTo(_endedTotals, run->second);
  _runs.erase(run);
  Q_EMIT ended();
}

}  // namespace zentu
