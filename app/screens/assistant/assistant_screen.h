// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Assistant page: what AI assistants did with the library (their searches, favourites and
// collections, and a field for the handoff codes they give), each opened on Home with a tap,
// and below it the MCP server's reference. A thin view over AssistantController.

#include "app/screens/assistant/assistant_controller.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zentu {

class ThumbnailCache;

class AssistantScreen : public QWidget {
  Q_OBJECT

 public:
  // Takes the controller and starts it.
  explicit AssistantScreen(AssistantController* controller, QWidget* parent = nullptr);
  ~AssistantScreen() override;

  AssistantController& controller() { return *_controller; }

  // The page of every search (the "Show all" card); public for tests, which tap its cards.
  QWidget* openAllSearches();

 private:
  void _rebuild();
  void _rebuildSearches();
  void _rebuildOrganization();
  // The line under the paste field: the hint, or the last paste's error.
  void _showPasteLine();
  void _buildReference(QVBoxLayout* column);
  // A search's card; with previews, the strip of its first photos beside its title.
  QWidget* _searchCard(const AssistantSearch& search, std::vector<QString> previews, QWidget* parent,
                       std::function<void()> beforeRedeem = {});
  // In place of the searches while Cloud AI Access is off: where to turn it on, and a way there.
  QWidget* _cloudAccessOffNote(QWidget* parent);

  AssistantController* _controller;
  // The pictures of the search rows and album covers, decoded off the UI thread.
  std::unique_ptr<ThumbnailCache> _thumbnails;
  QVBoxLayout* _searchesColumn = nullptr;
  QVBoxLayout* _organizationColumn = nullptr;
  QToolButton* _refresh = nullptr;
  QLineEdit* _pasteField = nullptr;
  QLabel* _pasteHint = nullptr;
  QLabel* _pasteError = nullptr;
};

}  // namespace zentu
