// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/video_transcription_section.h"

#include "app/screens/settings/settings_section_parts.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/inference/model_load_state.h"
#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"
#include "app/widgets/toggle_switch.h"

#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace zentu {
namespace {

// Runs the Settings switch for finding spoken words in videos: the controller holds the state and
// the section draws it. setEnabled stores the choice, then stops the model download or, after a
// check of the files on disk, starts one. Download events, pipeline events and finished reads of
// the counts update the controller's fields and lead to changed(), on which the section reads the
// texts again through render(). The waits are coroutines that the controller may not outlive, so
// they hold a QPointer and check it before touching a member again.
QString megabytes(qint64 bytes) {
  // Divides as a double so that the fraction rounds: 1,572,864 bytes are 1.5 and show as 2, where
  // an integer division would give 1.
  return QString::number(std::llround(static_cast<double>(bytes) / VideoTranscriptionController::kBytesPerMegabyte));
}

// 1,234: groups of three digits whatever the system's language, as the rest of the line is English.
QString grouped(qint64 count) {
  QLocale english(QLocale::English, QLocale::UnitedStates);
  // The default options leave the group separators on: 1234 gives 1,234 and 999 stays 999.
  english.setNumberOptions(QLocale::DefaultNumberOptions);
  return english.toString(count);
}

}  // namespace

VideoTranscriptionController::VideoTranscriptionController(DatabaseService& database, AnalyticsService& analytics,
                                                           WhisperModelService& models,
                                                           TranscriptionPipelineService& pipeline, const Clock& clock,
                                                           QObject* parent)
    : QObject(parent),
      _database(database),
      _choices(database, {}),
      _analytics(analytics),
      _models(models),
      _clock(clock),
      _modelLoad(pipeline.modelLoad()) {
  // The setting is read here directly, so enabled() is right as soon as the controller exists; the
  // counts stay at their initial values until the read started next comes in.
  _enabled = _database.isVideoTranscriptionEnabled();
  refreshCounts();
  connect(&pipeline, &TranscriptionPipelineService::pipelineEvent, this,
          [this](const TranscriptionPipelineEvent& event) {
            using Kind = TranscriptionPipelineEvent::Kind;
            // Other kinds of event leave the counts as they are, so they cost no read.
            if (event.kind == Kind::VideoCompleted || event.kind == Kind::BatchCompleted) refreshCounts();
          });
  connect(&_modelLoad, &ModelLoadState::changed, this, &VideoTranscriptionController::changed);
}

VideoTranscriptionController::~VideoTranscriptionController() = default;

// The first case that holds wins, so the order matters: off hides everything else, and a model
// that failed to load hides a running download. The total leaves out the poster-only videos. With
// 3 extracted of 10 and no posters the line is "3 of 10 videos transcribed"; with 5 posters as
// well it says "3 of 10 videos on this Mac transcribed"; with a total of 0 and 5 posters only the
// iCloud line is left.
QString VideoTranscriptionController::statusLine() const {
  if (!_enabled) return kIdleLine;
  if (_modelLoad.hasFailed()) return kModelFailedLine;
  if (_downloading) {
    // The total is 0 from the start of a download until an event brings the size, and shows as "?"
    // meanwhile.
    const QString total = _totalBytes < 1 ? QStringLiteral("?") : megabytes(_totalBytes);
    return QStringLiteral("Setting up… ") + megabytes(_bytesDownloaded) + QStringLiteral(" MB of ") + total +
           QStringLiteral(" MB");
  }
  const qint64 real = _progress.total;
  if (real > 0 && _progress.posterOnly == 0) {
    return QStringLiteral("%1 of %2 videos transcribed").arg(_progress.extracted).arg(real);
  }
  if (real > 0) return QStringLiteral("%1 of %2 videos on this Mac transcribed").arg(_progress.extracted).arg(real);
  if (_progress.posterOnly > 0) return QStringLiteral("Your videos are stored in iCloud, not on this Mac");
  return kIdleLine;
}

QString VideoTranscriptionController::posterOnlyNote() const {
  // The empty string is what makes render() hide the label.
  if (!_enabled || _downloading || _progress.posterOnly == 0) return QString();
  return grouped(_progress.posterOnly) + QStringLiteral(" of your ") +
         (_progress.posterOnly == 1 ? QStringLiteral("video is") : QStringLiteral("videos are")) +
         QStringLiteral(" stored in iCloud and not downloaded to this Mac. Spoken words in those videos become "
                        "searchable once they're downloaded here.");
}

// A burst of completions while a read runs asks for one more read after it, so an older count
// never lands after a newer one.
void VideoTranscriptionController::refreshCounts() {
  // However many calls come during one read, they set the same flag: three completions lead to one
  // further read, not three.
  if (_progressReading) {
    _progressAgain = true;
    return;
  }
  // Set before the coroutine is started, because a QCoro task runs at once up to its first wait;
  // set afterwards, the flag could stay on after a read that had already ended.
  _progressReading = true;
  // The pointer is a parameter, not a capture: parameters are kept in the coroutine's frame, while
  // captures would go with this temporary lambda at the first wait.
  auto running = [](QPointer<VideoTranscriptionController> self) -> QCoro::Task<void> {
    try {
      co_await self->_readProgress();
    } catch (const std::exception& error) {
      logError(QStringLiteral("settings"),
               QStringLiteral("the transcription counts could not be read: %1").arg(QString::fromUtf8(error.what())));
      // Both flags are cleared, or no later call could start a read again. The counts last read
      // stay on show.
      if (self) self->_progressReading = self->_progressAgain = false;
    }
  }(QPointer<VideoTranscriptionController>(this));
  (void)running;
}

// The counts step through every video, tens of milliseconds in a library of many.
QCoro::Task<void> VideoTranscriptionController::_readProgress() {
  QPointer<VideoTranscriptionController> guard(this);
  const TranscriptProgress read =
      co_await useLibraryOffThread(_database, [](DatabaseService& store) { return store.getTranscriptProgress(); });
  // The controller went during the read, so its members must not be touched.
  if (!guard) co_return;
  // Cleared before the signal and the repeat below; otherwise that refreshCounts() would only set
  // the flag again and read nothing.
  _progressReading = false;
  _progress = read;
  Q_EMIT changed();
  if (std::exchange(_progressAgain, false)) refreshCounts();
}

QCoro::Task<void> VideoTranscriptionController::setEnabled(bool enabled) {
  QPointer<VideoTranscriptionController> guard(this);
  // Example: on, off and on again quickly are turns 1, 2 and 3. When the check of turn 1 ends, 1
  // is not 3 and it leaves; turn 3 starts the download.
  const quint64 turn = ++_turn;
  _choices.save([enabled](DatabaseService& library) { library.setVideoTranscriptionEnabled(enabled); });
  _enabled = enabled;
  if (!enabled) {
    _analytics.track(QStringLiteral("video_transcription_disabled"),
                     QJsonObject{{QStringLiteral("videos_transcribed"), _progress.extracted}});
    // Before the signal, so that listeners already find downloading() false.
    _stopDownload();
    Q_EMIT changed();
    co_return;
  }
  // Sent before the wait below, so the switch and its line do not hang on the check of the files.
  Q_EMIT changed();
  const bool cached = co_await _models.areModelsCached();
  if (!guard) co_return;
  _analytics.track(QStringLiteral("video_transcription_enabled"),
                   QJsonObject{{QStringLiteral("model_already_downloaded"), cached}});
  // Turned off (or on again) while the files were looked at: that later turn decides.
  if (cached || turn != _turn || _download) co_return;
  _startDownload();
}

// Nobody awaits this task, so a failure is caught and logged here.
void VideoTranscriptionController::requestSetEnabled(bool enabled) {
  auto run = [](QPointer<VideoTranscriptionController> self, bool on) -> QCoro::Task<void> {
    try {
      if (self) co_await self->setEnabled(on);
    } catch (const std::exception& error) {
      logError(QStringLiteral("settings"),
               QStringLiteral("video transcription switch failed: %1").arg(QString::fromUtf8(error.what())));
    }
  };
  auto running = run(QPointer<VideoTranscriptionController>(this), enabled);
  (void)running;
}

void VideoTranscriptionController::_startDownload() {
  // The fields are reset and announced before the subscription exists, so numbers from an earlier
  // download never show in the new one.
  _downloading = true;
  _bytesDownloaded = 0;
  _totalBytes = 0;
  _downloadStartedMs = _clock.nowMs();
  Q_EMIT changed();
  _download = std::make_unique<StreamSubscription<WhisperModelEvent>>(
      _models.downloadAll(), [this](const WhisperModelEvent& event) { _onDownloadEvent(event); },
      [this](std::exception_ptr failure) {
        // A thrown error ends the download like its failure event, without a message here.
        QString type = QStringLiteral("Exception");
        // An exception_ptr can only be told apart by throwing it again; whatever is not a
        // ModelFileError keeps the general name.
        try {
          std::rethrow_exception(failure);
        } catch (const ModelFileError&) {
          type = QStringLiteral("ModelFileError");
        } catch (...) {
        }
        _analytics.track(QStringLiteral("whisper_model_download_failed"),
                         QJsonObject{{QStringLiteral("error"), type},
                                     {QStringLiteral("bytes_downloaded"), _bytesDownloaded}});
        _downloading = false;
        Q_EMIT changed();
      });
}

void VideoTranscriptionController::_onDownloadEvent(const WhisperModelEvent& event) {
  using Kind = WhisperModelEvent::Kind;
  switch (event.kind) {
    case Kind::started:
      _totalBytes = event.totalBytes;
      _analytics.track(QStringLiteral("whisper_model_download_started"),
                       QJsonObject{{QStringLiteral("total_bytes"), _totalBytes}});
      break;
    case Kind::progress:
      // The event carries the whole count on disk, so it replaces the old value and is not added
      // to it.
      _bytesDownloaded = event.bytesOnDisk;
      _totalBytes = event.totalBytes;
      break;
    case Kind::allCompleted:
      _downloading = false;
      refreshCounts();
      _analytics.track(QStringLiteral("whisper_model_download_completed"),
                       QJsonObject{{QStringLiteral("duration_ms"), _clock.nowMs() - _downloadStartedMs},
                                   {QStringLiteral("total_bytes"), _totalBytes}});
      break;
    case Kind::failed:
      _downloading = false;
      // Without an error in the event the kind is sent as an empty string.
      _analytics.track(QStringLiteral("whisper_model_download_failed"),
                       QJsonObject{{QStringLiteral("error"),
                                    event.error ? DownloadError::kindName(event.error->kind) : QString()},
                                   {QStringLiteral("bytes_downloaded"), _bytesDownloaded}});
      break;
    case Kind::retrying:
    case Kind::verifying:
      // These two change no field, so changed() is not emitted and the line keeps its last
      // numbers.
      return;
  }
  Q_EMIT changed();
}

// The only place that clears _download. After a completed or failed download it stays set, and
// setEnabled(true) starts none while it is; turning the switch off comes through here and makes a
// new start possible.
void VideoTranscriptionController::_stopDownload() {
  _download.reset();
  _downloading = false;
}

VideoTranscriptionSection::VideoTranscriptionSection(VideoTranscriptionController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("videoTranscriptionSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* divider = new QFrame(this);
  divider->setObjectName(QStringLiteral("videoTranscriptionDivider"));
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);

  // The row gets no subtitle of its own, as the status label below takes that place.
  _switch = settings::addSwitchRow(column, this, QStringLiteral("videoTranscriptionSwitch"),
                                   VideoTranscriptionController::kTitle, QString())
                .toggle;
  _status = plainLabel(QString(), this);
  _status->setObjectName(QStringLiteral("videoTranscriptionStatus"));
  _status->setProperty(style::kTextStyle, style::kBodyMedium);
  _status->setProperty(style::kTone, style::kToneMuted);
  _status->setWordWrap(true);
  column->addWidget(_status);
  _note = plainLabel(QString(), this);
  _note->setObjectName(QStringLiteral("videoTranscriptionPosterNote"));
  _note->setProperty(style::kTextStyle, style::kBodySmall);
  _note->setWordWrap(true);
  column->addWidget(_note);

  // The user's click only: render() sets the box without a signal.
  connect(_switch, &ToggleSwitch::clicked, &_controller,
          [this](bool checked) { _controller.requestSetEnabled(checked); });
  connect(&_controller, &VideoTranscriptionController::changed, this, &VideoTranscriptionSection::render);
  // Fills the labels, created empty above, without waiting for the first changed().
  render();
}

void VideoTranscriptionSection::render() {
  _switch->setChecked(_controller.enabled());
  _status->setText(_controller.statusLine());
  const QString note = _controller.posterOnlyNote();
  _note->setText(note);
  // A hidden label takes no room in the layout, so no gap is left under the status line.
  _note->setVisible(!note.isEmpty());
}

}  // namespace zentu
