// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/app_shell.h"

#include "app/services/cloud/auth_service.h"

#include "app/widgets/back_navigation.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/sign_out_question.h"
#include "app/utils/style_roles.h"
#include "app/screens/shell/brand.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace zentu {
namespace {

constexpr int kRailWidth = 88;

// Shows its tooltip after its own hover delay instead of the style's.
class DelayedToolTip : public QObject {
 public:
  DelayedToolTip(QWidget* target, int delayMs) : QObject(target), _target(target) {
    _timer.setSingleShot(true);
    _timer.setInterval(delayMs);
    connect(&_timer, &QTimer::timeout, this, [this] {
      QToolTip::showText(_target->mapToGlobal(QPoint(_target->width() / 2, _target->height())), _target->toolTip(),
                         _target);
    });
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Enter:
        _timer.start();
        break;
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
        _timer.stop();
        QToolTip::hideText();
        break;
      case QEvent::ToolTip:
        return true;  // the style's own delay would show it a second time
      default:
        break;
    }
    return false;
  }

 private:
  QWidget* _target;
  QTimer _timer;
};

// The brand mark at the top of the rail: the symbol above the word mark, drawn by the brand
// widgets themselves.
class BrandMarkButton final : public QAbstractButton {
 public:
  // Between the symbol's tile and the word mark. The symbol's tile fills its whole square, so
  // the word mark cannot be pulled up into it (it would be drawn over the tile, half hidden).
  static constexpr int kGap = 4;

  explicit BrandMarkButton(QWidget* parent) : QAbstractButton(parent) {
    QWidget* symbol = makeSymbol(this);
    QWidget* word = makeWordmarkText(this);
    const int width = std::max(symbol->width(), word->width());
    symbol->move((width - symbol->width()) / 2, 0);
    word->move((width - word->width()) / 2, symbol->height() + kGap);
    setFixedSize(width, symbol->height() + kGap + word->height());
    for (QWidget* mark : {symbol, word}) {
      mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Home"));
    new DelayedToolTip(this, 600);
  }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

// A button of the rail: its icon (filled while selected) above its label. Destinations are
// selected one at a time; an action (sign-out) is never selected.
class RailButton final : public QAbstractButton {
 public:
  enum class Role { destination, action };

  RailButton(Glyph glyph, const QString& label, QWidget* parent, Role role = Role::destination)
      : QAbstractButton(parent), _glyph(glyph) {
    setText(label);
    setCheckable(role == Role::destination);
    setAutoExclusive(role == Role::destination);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kRailWidth, 64);
    setAccessibleName(label);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF indicator(width() / 2.0 - 28, 6, 56, 32);
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(pal.color(QPalette::AlternateBase));
      painter.drawRoundedRect(indicator, 16, 16);
    } else if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(pal.color(QPalette::Button));
      painter.drawRoundedRect(indicator, 16, 16);
    }
    const QColor ink = pal.color(isChecked() ? QPalette::Highlight : QPalette::WindowText);
    paintGlyph(painter, _glyph, QRectF(indicator.center().x() - 12, indicator.center().y() - 12, 24, 24), ink,
               isChecked());
    painter.setPen(ink);
    QFont labelFont = font();
    labelFont.setWeight(isChecked() ? QFont::DemiBold : QFont::Medium);
    painter.setFont(labelFont);
    painter.drawText(QRectF(0, indicator.bottom() + 2, width(), height() - indicator.bottom() - 2),
                     Qt::AlignHCenter | Qt::AlignTop, text());
  }

 private:
  Glyph _glyph;
};

QWidget* placeholderPage(const QString& title) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  QLabel* label = plainLabel(title, page);
  label->setProperty(style::kTextStyle, style::kHeadlineSmall);
  label->setProperty(style::kTone, style::kToneMuted);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return page;
}

}  // namespace

AppShell::AppShell(ShellServices services, ShellPageFactories pages, QWidget* parent)
    : QWidget(parent), _auth(services.auth), _controller(new ShellController(std::move(services), this)) {
  setObjectName(QStringLiteral("appShell"));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* rail = new QWidget(this);
  rail->setObjectName(QStringLiteral("navigationRail"));
  rail->setFixedWidth(kRailWidth);
  auto* railColumn = new QVBoxLayout(rail);
  railColumn->setContentsMargins(0, 16, 0, 16);
  railColumn->setSpacing(4);

  auto* brand = new BrandMarkButton(rail);
  brand->setObjectName(QStringLiteral("railBrand"));
  connect(brand, &QAbstractButton::clicked, _controller, &ShellController::tapBrand);
  railColumn->addWidget(brand, 0, Qt::AlignHCenter);
  railColumn->addSpacing(16);

  struct Destination {
    Glyph glyph;
    const char* label;
    const char* name;
  };
  const std::array<Destination, ShellController::kPageCount> destinations{{
      {Glyph::photoLibrary, "Home", "railHome"},
      {Glyph::settings, "Settings", "railSettings"},
      {Glyph::terminal, "Assistant", "railAssistant"},
      {Glyph::help, "Help", "railHelp"},
  }};
  for (int i = 0; i < ShellController::kPageCount; ++i) {
    auto* button = new RailButton(destinations[i].glyph, QString::fromLatin1(destinations[i].label), rail);
    button->setObjectName(QString::fromLatin1(destinations[i].name));
    // clicked, not toggled: selecting the shown Assistant again must still reach the controller.
    connect(button, &QAbstractButton::clicked, _controller, [this, i] { _controller->select(i); });
    railColumn->addWidget(button, 0, Qt::AlignHCenter);
    _destinations[i] = button;
  }
  railColumn->addStretch(1);
  auto* signOut = new RailButton(Glyph::logout, kSignOutText, rail, RailButton::Role::action);
  signOut->setObjectName(QStringLiteral("railSignOut"));
  connect(signOut, &QAbstractButton::clicked, _controller, [this] { _controller->requestSignOut(this); });
  railColumn->addWidget(signOut, 0, Qt::AlignHCenter);
  // Without an account there is nothing to sign out of; Settings → Account offers the sign-in.
  const auto showSignOut = [this, signOut] { signOut->setVisible(_auth.isAuthenticated()); };
  connect(&_auth, &AuthService::changed, signOut, showSignOut);
  showSignOut();
  row->addWidget(rail);

  auto* divider = new QFrame(this);
  divider->setObjectName(QStringLiteral("shellDivider"));
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setLineWidth(1);
  divider->setFixedWidth(1);
  row->addWidget(divider);

  _pages = new QStackedWidget(this);
  _pages->setObjectName(QStringLiteral("shellPages"));
  // Each page waits in an empty slot until it is first shown: building all four at start held
  // the window still for a second on a large library, and a page the user never opens costs
  // nothing. Once built, a page stays, with its state, for the shell's life.
  _factories = {std::move(pages.home), std::move(pages.settings), std::move(pages.assistant), std::move(pages.help)};
  for (int i = 0; i < ShellController::kPageCount; ++i) {
    auto* slot = new QWidget(_pages);
    auto* slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    _pages->addWidget(slot);
  }
  row->addWidget(_pages, 1);

  connect(_controller, &ShellController::selectedChanged, this, &AppShell::_showSelected);
  _showSelected(_controller->selectedIndex());
  // The mouse's back button and Alt+Left are watched before any widget sees them: the result
  // grids take every press, and a focused button or scroll area takes Left whatever the
  // modifiers, so they would not come up to the shell. The application drops the filter when
  // the shell goes.
  qApp->installEventFilter(this);
}

QWidget* AppShell::page(int index) {
  if (index < 0 || index >= ShellController::kPageCount) return nullptr;
  if (!_built[index]) {
    static constexpr std::array<const char*, ShellController::kPageCount> kTitles{"Home", "Settings", "Assistant",
                                                                                    "Help"};
    ShellPageFactory& factory = _factories[index];
    QWidget* built = factory ? factory(_controller->context()) : nullptr;
    if (!built) built = placeholderPage(QString::fromLatin1(kTitles[index]));
    factory = nullptr;  // what it captured is needed no more
    _pages->widget(index)->layout()->addWidget(built);
    _built[index] = built;
  }
  return _built[index];
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  // Inputs on dialogs and other windows are theirs: only those inside this shell count.
  if (isBackRequestForThePage(*event) && watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)) &&
      _navigateBack()) {
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void AppShell::keyPressEvent(QKeyEvent* event) {
  // Escape comes here only when the focused widget and those around it left it, so the detail
  // panel's Escape and a field's own come first.
  if (isBackRequest(*event) && _navigateBack()) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool AppShell::_navigateBack() {
  auto* page = dynamic_cast<BackNavigable*>(_built[_controller->selectedIndex()].data());
  return page != nullptr && page->navigateBack();
}

void AppShell::_showSelected(int index) {
  page(index);
  _pages->setCurrentIndex(index);
  _destinations[index]->setChecked(true);
}

}  // namespace zentu
