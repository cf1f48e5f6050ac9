// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/teardown_breadcrumb.h"

#include "app/utils/checked_file_writer.h"
#include "app/utils/clock.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <exception>

namespace zentu {
namespace {

// QJsonObject sorts its keys; the report's order is part of what it says (which release ended
// first), so the file is written with an order-keeping JSON value.
nlohmann::ordered_json toOrderedJson(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: {
      const double number = value.toDouble();
      const auto whole = static_cast<qint64>(number);
      if (static_cast<double>(whole) == number) return whole;
      return number;
    }
    case QJsonValue::String: return value.toString().toStdString();
    case QJsonValue::Array: {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (const QJsonValue& item : value.toArray()) array.push_back(toOrderedJson(item));
      return array;
    }
    case QJsonValue::Object: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      const QJsonObject source = value.toObject();
      for (auto it = source.begin(); it != source.end(); ++it) object[it.key().toStdString()] = toOrderedJson(*it);
      return object;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined: return nullptr;
  }
  return nullptr;
}

}  // namespace

TeardownBreadcrumb::TeardownBreadcrumb(const Clock& clock) : _clock(clock) {}

void TeardownBreadcrumb::registerProbe(const QString& name, Probe probe) {
  for (auto& entry : _probes) {
    if (entry.first == name) {
      entry.second = std::move(probe);
      return;
    }
  }
  _probes.emplace_back(name, std::move(probe));
}

void TeardownBreadcrumb::setFolder(QString folder) { _folder = std::move(folder); }

QString TeardownBreadcrumb::_at() const {
  QDateTime local = QDateTime::fromMSecsSinceEpoch(_clock.nowMs(), Qt::LocalTime);
  // With its offset, so that the time means the same wherever the file is read.
  local.setOffsetFromUtc(local.offsetFromUtc());
  return local.toString(Qt::ISODateWithMs);
}

bool TeardownBreadcrumb::write() const {
  if (_folder.isEmpty()) return false;
  CleanupReport entries;
  for (const auto& [name, probe] : _probes) {
    try {
      entries.emplace_back(name, probe());
    } catch (const std::exception& error) {
      entries.emplace_back(name, QStringLiteral("probe_error: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
      entries.emplace_back(name, QStringLiteral("probe_error: unknown error"));
    }
  }
  return _writeFile(kBreadcrumbFile, entries);
}

bool TeardownBreadcrumb::writeCleanupReport(const CleanupReport& report) const {
  if (_folder.isEmpty()) return false;
  return _writeFile(kCleanupReportFile, report);
}

bool TeardownBreadcrumb::_writeFile(const QString& name, const CleanupReport& entries) const {
  try {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["at"] = _at().toStdString();
    for (const auto& [key, value] : entries) document[key.toStdString()] = toOrderedJson(value);
    const std::string text = document.dump(2);
    // Whole or not at all: a full disk or a process ended in the middle leaves the previous file.
    return !writeFileWhole(QDir(_folder).filePath(name), QByteArray::fromStdString(text)).has_value();
  } catch (...) {
    // Written on the way out: nothing here may keep the application from ending.
    return false;
  }
}

}  // namespace zentu
