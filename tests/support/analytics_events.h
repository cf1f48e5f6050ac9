// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading the analytics events a test recorded, by name, from the service's queue.

#include "app/services/cloud/analytics_service.h"

#include <QStringList>

#include <deque>
#include <vector>

namespace zentu::testing {

// The names of the recorded events, in order.
inline QStringList eventNames(const std::deque<AnalyticsEvent>& queue) {
  QStringList names;
  for (const AnalyticsEvent& event : queue) names << event.name;
  return names;
}

// Every recorded event of the name, in order.
inline std::vector<AnalyticsEvent> eventsNamed(const std::deque<AnalyticsEvent>& queue, const QString& name) {
  std::vector<AnalyticsEvent> found;
  for (const AnalyticsEvent& event : queue) {
    if (event.name == name) found.push_back(event);
  }
  return found;
}

// The last recorded event of the name, or null.
inline const AnalyticsEvent* lastEventNamed(const std::deque<AnalyticsEvent>& queue, const QString& name) {
  const AnalyticsEvent* found = nullptr;
  for (const AnalyticsEvent& event : queue) {
    if (event.name == name) found = &event;
  }
  return found;
}

}  // namespace zentu::testing
