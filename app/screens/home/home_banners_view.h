// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The widgets of Home's banners and private-mode controls, each showing what HomeBanners works
// out and following its changes: the session-expired banner, the re-index banner, the resync
// notice and the nothing-indexed notice (placed in the notice row), and the empty-library
// hint, the private-mode button and strip (placed in the search group). HomeScreen places them
// (HomeScreen::installBanners).

#include "app/widgets/notice_banner.h"

#include <QFrame>
#include <QToolButton>

class QLabel;
class QPushButton;

namespace zentu {

class HomeBanners;

// Each notice is a NoticeBanner that follows HomeBanners; HomeScreen puts them in its notice row.
class SessionExpiredBanner : public NoticeBanner {
  Q_OBJECT
 public:
  explicit SessionExpiredBanner(HomeBanners& banners, QWidget* parent = nullptr);
  void render();

 private:
  HomeBanners& _banners;
};

class ReindexBanner : public NoticeBanner {
  Q_OBJECT
 public:
  explicit ReindexBanner(HomeBanners& banners, QWidget* parent = nullptr);
  void render();

 private:
  HomeBanners& _banners;
};

class ResyncNotice : public NoticeBanner {
  Q_OBJECT
 public:
  explicit ResyncNotice(HomeBanners& banners, QWidget* parent = nullptr);
  void render();

 private:
  HomeBanners& _banners;
};

class NothingIndexedCard : public NoticeBanner {
  Q_OBJECT
 public:
  explicit NothingIndexedCard(HomeBanners& banners, QWidget* parent = nullptr);
  void render();

 private:
  HomeBanners& _banners;
};

// In the search field's place while only private folders exist; hides `field` meanwhile.
class EmptyLibraryHint : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kHeight = 56;
  EmptyLibraryHint(HomeBanners& banners, QWidget* field, QWidget* parent = nullptr);
  void render();

 private:
  HomeBanners& _banners;
  QWidget* _field;
  QLabel* _text;
};

class PrivateModeButton : public QToolButton {
  Q_OBJECT
 public:
  explicit PrivateModeButton(HomeBanners& banners, QWidget* parent = nullptr);
  void render();

 private:
  HomeBanners& _banners;
};

class PrivateModeStrip : public QFrame {
  Q_OBJECT
 public:
  explicit PrivateModeStrip(HomeBanners& banners, QWidget* parent = nullptr);
  void render();

 private:
  HomeBanners& _banners;
};

}  // namespace zentu
