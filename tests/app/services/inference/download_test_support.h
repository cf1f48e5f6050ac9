// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Draining a download's event stream on virtual time, and small files with known digests.

#include "app/services/inference/model_download_service.h"
#include "support/manual_timer_source.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <map>

namespace zentu::testing {

inline QByteArray patternBytes(qint64 size, char seed = 'a') {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xff);
  return bytes;
}

inline QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A settings table in memory for verify stamps.
struct StampStore {
  std::map<QString, QString> values;
  int reads = 0;
  ModelDownloadOptions::ReadVerifyStamp reader() {
    return [this](const QString& key) -> std::optional<QString> {
      ++reads;
      const auto found = values.find(key);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  }
  ModelDownloadOptions::WriteVerifyStamp writer() {
    return [this](const QString& key, const QString& value) { values[key] = value; };
  }
};

struct Drained {
  QStringList events;
  std::optional<QString> streamError;
  bool done = false;
};

// Takes every event of `stream` (a download's or a model service's), moving virtual time
// through each back-off as it is announced. `step` runs between event-loop turns, for tests
// that move time or cut things themselves; `stopAfter` ends the listening early (the stream is
// dropped) when it holds for an event.
template <typename Stream, typename Describe>
Drained drainStream(std::function<Stream()> open, Describe describe, ManualTimerSource& timers,
                    const std::function<void()>& step = {},
                    const std::function<bool(const QString&)>& stopAfter = {}) {
  Drained drained;
  std::deque<qint64> backoffs;
  auto listen = [&]() -> QCoro::Task<void> {
    try {
      auto stream = open();
      auto it = co_await stream.begin();
      while (it != stream.end()) {
        const QString text = describe(*it);
        drained.events << text;
        if (text.startsWith(QStringLiteral("retrying "))) {
          backoffs.push_back(text.section(QStringLiteral(" after "), 1).section(u' ', 0, 0).toLongLong());
        }
        if (stopAfter && stopAfter(text)) break;
        co_await ++it;
      }
    } catch (const std::exception& error) {
      drained.streamError = QString::fromStdString(error.what());
    }
    drained.done = true;
  };
  auto listening = listen();
  const bool finished = pumpUntil(
      [&] {
        if (!backoffs.empty() && timers.pendingCount() > 0) {
          const qint64 delay = backoffs.front();
          backoffs.pop_front();
          timers.advanceMs(delay);
        }
        if (step) step();
        return drained.done;
      },
      20'000);
  EXPECT_TRUE(finished) << "the stream did not end; events so far: " << drained.events.join(u'|').toStdString();
  return drained;
}

inline Drained drainDownload(ModelDownloadService& service, ManualTimerSource& timers,
                             const std::function<void()>& step = {},
                             const std::function<bool(const QString&)>& stopAfter = {}) {
  return drainStream<QCoro::AsyncGenerator<DownloadEvent>>([&service] { return service.download(); },
                                                          describeDownloadEvent, timers, step, stopAfter);
}

}  // namespace zentu::testing
