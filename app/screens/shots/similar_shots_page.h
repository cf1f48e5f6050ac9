// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Similar shots page and its entry in the Settings column, beside People: thin widgets over
// SimilarShotsController. The page shows a count of the groups, then each group under its header
// with its "Move N others to Trash…" button and its shots as tiles, the best one badged; an empty
// state when there is no group. It is a pushed page: its back button closes it by deleting it.

#include "app/screens/shots/similar_shots_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zentu {

class ThumbnailCache;

namespace shots {

// Shows a full page over the screen; the page closes by deleting itself.
using PushPage = std::function<void(QWidget* page)>;

class SimilarShotsPage final : public QWidget {
  Q_OBJECT

 public:
  // Without a `confirm` in the inputs the page asks its own question over its window.
  explicit SimilarShotsPage(SimilarShotsInputs inputs, QWidget* parent = nullptr);
  ~SimilarShotsPage() override;

  // A large library has thousands of groups: the page shows this many at first, and as many
  // more each time its "Show more" button is pressed, so that no rendering holds the window.
  static constexpr int kGroupsAtOnce = 40;

  SimilarShotsController& controller() { return *_controller; }

 private:
  void _render();
  // Builds the rows of the groups from `first` up to the limit, after those already there.
  void _addGroupRows(int first);

  std::unique_ptr<ThumbnailCache> _thumbnails;
  SimilarShotsController* _controller;
  QLabel* _count;
  QLabel* _status;
  QLabel* _notMoved;
  QWidget* _groupsBox;
  QVBoxLayout* _groupsColumn;
  QPushButton* _showMore;
  int _limit = kGroupsAtOnce;
  // The groups the column shows: it is built again only when they change.
  std::vector<ShownShotGroup> _shownGroups;
};

// The entry in the Settings column that opens the page.
class SimilarShotsEntryTile final : public QWidget {
  Q_OBJECT

 public:
  SimilarShotsEntryTile(SimilarShotsInputs inputs, PushPage pushPage, QWidget* parent = nullptr);
  void open();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  SimilarShotsInputs _inputs;
  PushPage _pushPage;
};

}  // namespace shots
}  // namespace zentu
