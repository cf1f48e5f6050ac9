// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Home's top bar, which stays in place while the page under it changes: the library headline
// (one line, cut with its whole text as its tooltip when short of room) with the subtitle and the
// needs-an-account note under it when they have something to say, the search field, the
// All / Photos / Videos switch, the private-mode lock, the watcher's status pill and the scan
// and upload buttons. They stand on one line where the width holds the field and the headline
// legibly beside the rest, else on two: the headline with the pill and the buttons, then the
// field with the switch and the lock.

#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace zentu {

class ElidedLabel;
class HomeController;
class WatcherStatusPill;

class HomeTopBar : public QWidget {
  Q_OBJECT
 public:
  // The height of the field, the switch, the lock and the buttons, so that they line up.
  static constexpr int kControlHeight = 40;
  // On one line the headline is cut to no less than this, and the field keeps at least this.
  static constexpr int kLeastHeadline = 240;
  static constexpr int kLeastField = 320;
  static constexpr int kSpacing = 8;

  // `search` (the field, or what stands in its place) and `mediaSwitch` are placed in the bar.
  HomeTopBar(HomeController& controller, QWidget* search, QWidget* mediaSwitch, QWidget* parent = nullptr);

  // The private-mode lock, placed after the switch.
  void setLock(QWidget* lock);
  // Follows the controller's header: the texts and which buttons show.
  void sync();
  // While the page shows its empty state, the bar leaves to it what it says and offers: no
  // subtitle, no "Add a folder" button and no status pill beside the headline.
  void setPageEmptyState(bool shown);
  bool isOneLine() const { return _oneLine; }

 protected:
  bool event(QEvent* event) override;

 private:
  // Puts the parts on one line or two, as the width allows.
  void _arrange();
  // The least width that holds every part shown on one line.
  int _oneLineWidth() const;

  HomeController& _controller;
  QBoxLayout* _firstLine;
  QHBoxLayout* _secondLine;
  QWidget* _titles;
  ElidedLabel* _headline;
  QLabel* _subtitle;
  QWidget* _uploadNeedsAccount;
  QWidget* _search;
  QWidget* _switch;
  QWidget* _lock = nullptr;
  WatcherStatusPill* _pill;
  QWidget* _buttons;
  QPushButton* _cancelScan;
  QPushButton* _cancelUpload;
  QPushButton* _uploadPending;
  QPushButton* _startScan;
  QPushButton* _addFolder;
  bool _oneLine = true;
  bool _arranged = false;
  bool _pageEmptyState = false;
};

}  // namespace zentu
