// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search field of Home: the hint, a search icon at the start and, while it holds any text,
// a clear button at the end. Only the user's edits reach the search road; a text set from the
// road (a chip, a reset, the onboarding's first query) is shown without running anything.

#include <QLineEdit>

class QAction;

namespace zentu {

class SearchRoadController;

class SearchField : public QLineEdit {
  Q_OBJECT
 public:
  // The road must outlive the field.
  explicit SearchField(SearchRoadController& road, QWidget* parent = nullptr);

  QAction* clearAction() const { return _clear; }

 private:
  void _syncClear();

  SearchRoadController& _road;
  QAction* _clear;
};

}  // namespace zentu
