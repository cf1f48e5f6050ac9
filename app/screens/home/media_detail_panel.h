// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One photo or video of the library beside or over the Home screen's results: the file name
// and an actions menu, the picture (the stored thumbnail at once, the original decoded in the
// background), a play button for videos, the file path, the description, the metadata rows, the
// spoken transcript of a video, the text read in the picture and a keyboard hint. It holds nothing but the loaded original:
// the item and every action come from its host, which also carries the actions out.

#include "app/models/media_item.h"
#include "app/services/ingest/media_loader_service.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zentu {

class ElidedLabel;

namespace media_detail_internal {
class PanelImage;
}

// The entries of the actions menu, in menu order.
enum class MediaDetailPanelAction { openInPreview, revealInFinder, copyFilePath, findSimilar, rotatePhoto };

// One spoken segment of a video as the panel shows it.
struct TranscriptLine {
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString text;
  std::optional<QString> language;
  bool operator==(const TranscriptLine&) const = default;
};

struct MediaDetailPanelInputs {
  MediaItem item;
  std::optional<QString> caption;
  // The town or city the item was taken in, as the store names it; none when not resolved.
  std::optional<QString> place;
  std::function<void()> onClose;
  std::function<void()> onOpenInPreview;
  std::function<void()> onRevealInFinder;
  std::function<void()> onCopyPath;
  std::function<void()> onOpenAiSettings;
  // Empty: "Find similar photos" is listed but cannot be chosen.
  std::function<void()> onFindSimilar;
  // Empty: "Rotate photo" is not listed.
  std::function<void()> onRotate;
  // Asked each time the description is shown; empty counts as false.
  std::function<bool()> isCloudEnabled;
  std::function<bool()> isAiIntegrationEnabled;
  std::vector<TranscriptLine> transcript;
  // The words read in the picture, joined; none or empty hides "Text in this photo".
  std::optional<QString> recognisedText;
  std::optional<qint64> highlightStartMs;
  // Where else the item is ("On this device and your iPhone"), for a handed-over photo.
  std::optional<QString> otherDevices;
  // A brief notice at the bottom of the window (text, milliseconds); empty shows nothing.
  std::function<void(const QString&, int)> showNotice;
  // Why opening the file did nothing (no application is set up for it), shown with an offer to
  // show the file in its folder (onRevealInFinder); none hides both.
  std::optional<QString> openFailure;
};

class MediaDetailPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFooterFontSize = 11;
  static constexpr int kDetailLabelWidth = 110;
  static constexpr int kTranscriptTimeWidth = 44;
  static constexpr int kSpokenAtNoticeMs = 3000;

  // The loader must outlive the panel. Loading the original starts at once.
  MediaDetailPanel(MediaLoaderService& loader, MediaDetailPanelInputs inputs, QWidget* parent = nullptr);
  ~MediaDetailPanel() override;

  // New inputs for the same item (its host keys panels by item): the original is loaded anew
  // only when the file path changed; a changed rotation turns the loaded original.
  void setInputs(MediaDetailPanelInputs inputs);
  const MediaDetailPanelInputs& inputs() const { return _inputs; }

  // Carries out a menu entry; find similar and rotate do nothing when their input is empty.
  void handleMenuAction(MediaDetailPanelAction action);
  // Taps on the transcript: the header toggles, a row opens the video and names its time.
  void toggleTranscript();
  void activateTranscriptRow(int index);
  bool isTranscriptExpanded() const;

  bool isLoading() const { return _loading; }
  bool loadFailed() const { return _loadFailed; }
  const QImage& original() const { return _original; }

 signals:
  // A load of the original has ended and was taken (not cancelled).
  void originalLoadFinished();

 private:
  void _build();
  void _render();
  void _renderNarrative();
  void _renderDetails();
  void _renderTranscript();
  void _renderRecognisedText();
  void _rebuildMenu();
  void _startLoad();

  MediaLoaderService& _loader;
  MediaDetailPanelInputs _inputs;

  // Panel state.
  QImage _original;
  bool _loading = false;
  bool _loadFailed = false;
  std::optional<CancelToken> _token;
  bool _transcriptExpanded = false;

  ElidedLabel* _title = nullptr;
  QToolButton* _menuButton = nullptr;
  QMenu* _menu = nullptr;
  media_detail_internal::PanelImage* _image = nullptr;
  QWidget* _videoBox = nullptr;
  QLabel* _posterNote = nullptr;
  QWidget* _openFailureBox = nullptr;
  QLabel* _openFailureText = nullptr;
  ElidedLabel* _fileLine = nullptr;
  QWidget* _narrative = nullptr;
  QVBoxLayout* _narrativeLayout = nullptr;
  QGridLayout* _detailsGrid = nullptr;
  QWidget* _recognisedText = nullptr;
  QLabel* _recognisedTextBody = nullptr;
  QWidget* _transcript = nullptr;
  QVBoxLayout* _transcriptLayout = nullptr;
};

}  // namespace zentu
