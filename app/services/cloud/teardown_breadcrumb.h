// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the application leaves behind when it ends, for the next start and for support: the
// breadcrumb "teardown_breadcrumb.json" (when it was written and what each liveness probe
// answered then) and the cleanup report "teardown_cleanup_report.json" (how each release at
// shutdown went). Both go to the application folder and both are written on the way out, so
// no failure of theirs ever reaches the caller.

#include <QJsonValue>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace zentu {

class Clock;

// Keys in the order they were put in; the JSON file keeps that order.
using CleanupReport = std::vector<std::pair<QString, QJsonValue>>;

class TeardownBreadcrumb {
 public:
  // Answers the probe's current value; a probe that throws is written as "probe_error: <error>".
  using Probe = std::function<QJsonValue()>;

  static inline const QString kBreadcrumbFile = QStringLiteral("teardown_breadcrumb.json");
  static inline const QString kCleanupReportFile = QStringLiteral("teardown_cleanup_report.json");

  // The clock must outlive the breadcrumb.
  explicit TeardownBreadcrumb(const Clock& clock);

  // Adds a probe, or replaces the one of that name in its place.
  void registerProbe(const QString& name, Probe probe);
  // Until a folder is given, nothing is written.
  void setFolder(QString folder);
  const QString& folder() const { return _folder; }

  // "at" (local time, ISO 8601) and every probe's answer, in registration order. True when the
  // file was written whole; otherwise the previous file, if any, is left as it was.
  bool write() const;
  // "at" followed by the report's entries in their order; true as for write().
  bool writeCleanupReport(const CleanupReport& report) const;

 private:
  bool _writeFile(const QString& name, const CleanupReport& entries) const;
  QString _at() const;

  const Clock& _clock;
  QString _folder;
  std::vector<std::pair<QString, Probe>> _probes;
};

}  // namespace zentu
