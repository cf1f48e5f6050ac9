// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Settings section that turns the transcription of speech in videos on and off, makes sure
// the speech models are on disk when it is turned on (showing the download's progress), and
// afterwards shows how many of the library's videos are transcribed. It only stores the setting
// and fetches the models: the composition root's transcription runs read the setting and do the
// work.

#include "app/models/transcript_segment.h"
#include "app/services/inference/whisper_model_service.h"
#include "app/services/library/choice_writes.h"
#include "app/utils/stream_subscription.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;

namespace zentu {

class AnalyticsService;
class Clock;
class DatabaseService;
class ModelLoadState;
class ToggleSwitch;
class TranscriptionPipelineService;

class VideoTranscriptionController : public QObject {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Search spoken words in videos");
  static inline const QString kIdleLine = QStringLiteral("Find videos by what people say in them");
  static inline const QString kModelFailedLine = QStringLiteral(
      "The speech model could not be loaded, so spoken words in videos are not being transcribed. Restart Zentu "
      "to try again.");
  static constexpr qint64 kBytesPerMegabyte = 1'048'576;

  // Reads the setting and the counts, and follows the pipeline's events and whether its speech
  // model loads (only those are used). Every collaborator must outlive the controller.
  VideoTranscriptionController(DatabaseService& database, AnalyticsService& analytics, WhisperModelService& models,
                               TranscriptionPipelineService& pipeline, const Clock& clock, QObject* parent = nullptr);
  // Drops a running download, which stops it; the partial files stay for a later resume.
  ~VideoTranscriptionController() override;

  bool enabled() const { return _enabled; }
  bool downloading() const { return _downloading; }
  qint64 bytesDownloaded() const { return _bytesDownloaded; }
  qint64 totalBytes() const { return _totalBytes; }
  const TranscriptProgress& progress() const { return _progress; }

  // The switch row's subtitle; while on, a speech model that did not load says so first.
  QString statusLine() const;
  // The note about videos kept only as posters; empty when it is not shown.
  QString posterOnlyNote() const;

  // Stores the switch and shows it at once. On: fetches the speech models when they are not both
  // on disk. Off: stops a download this section started.
  QCoro::Task<void> setEnabled(bool enabled);
  // setEnabled started without waiting, for the switch.
  void requestSetEnabled(bool enabled);
  // Reads the three counts again: on a worker for a library in a file, one read at a time; the
  // counts shown stay until the new ones are in.
  void refreshCounts();

 Q_SIGNALS:
  void changed();

 private:
  void _startDownload();
  void _onDownloadEvent(const WhisperModelEvent& event);
  void _stopDownload();
  QCoro::Task<void> _readProgress();

  DatabaseService& _database;
  ChoiceWrites _choices;
  AnalyticsService& _analytics;
  WhisperModelService& _models;
  const Clock& _clock;
  const ModelLoadState& _modelLoad;

  bool _enabled = false;
  TranscriptProgress _progress;
  bool _progressReading = false;
  bool _progressAgain = false;
  bool _downloading = false;
  qint64 _bytesDownloaded = 0;
  qint64 _totalBytes = 0;
  qint64 _downloadStartedMs = 0;
  // Each turn of the switch; a turn's wait for the model check ends with nothing to do when a
  // later turn came first.
  quint64 _turn = 0;
  std::unique_ptr<StreamSubscription<WhisperModelEvent>> _download;
};

// The divider, the switch row (title and status line) and the poster-only note.
class VideoTranscriptionSection : public QWidget {
  Q_OBJECT

 public:
  explicit VideoTranscriptionSection(VideoTranscriptionController& controller, QWidget* parent = nullptr);
  void render();

 private:
  VideoTranscriptionController& _controller;
  ToggleSwitch* _switch;
  QLabel* _status;
  QLabel* _note;
};

}  // namespace zentu
