#pragma once

// The Assistant page: what AI assistants did with the library (their searches, favourites and
// collections, and a field for the handoff codes they give), each opened on Home with a tap,
// and below it the MCP server's reference. A thin view over AssistantController.

#include "app/screens/assistant/assistant_controller.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zentu {

class AssistantScreen : public QWidget {
  Q_OBJECT

 public:
  // Takes the controller and starts it.
  explicit AssistantScreen(AssistantController* controller, QWidget* parent = nullptr);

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
  QWidget* _searchCard(const AssistantSearch& search, QWidget* parent, std::function<void()> beforeRedeem = {});
  // In place of the searches while Cloud AI Access is off: where to turn it on, and a way there.
  QWidget* _cloudAccessOffNote(QWidget* parent);

  AssistantController* _controller;
  QVBoxLayout* _searchesColumn = nullptr;
  QVBoxLayout* _organizationColumn = nullptr;
  QToolButton* _refresh = nullptr;
  QLineEdit* _pasteField = nullptr;
  QLabel* _pasteHint = nullptr;
  QLabel* _pasteError = nullptr;
};

}  // namespace zentu
