// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/help_screen.h"

#include "app/utils/log.h"
#include "app/widgets/build_steps.h"
#include "app/widgets/markdown_html.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/screen_title_bar.h"
#include "app/utils/style_roles.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace zentu {

namespace {

// Turns a Markdown guide into a page of collapsible cards. parseHelpDoc() cuts the text into
// sections, HelpController keeps the result or the load error and emits changed(), and
// HelpScreen::build() then replaces the page body with a progress bar, an error message or the
// list. The list is filled by steps queued in BuildSteps, one part to a step. Activated links go
// from the labels through onLink() to the coroutine openLink(), which opens them and reports
// through the notice and clipboard callbacks.
const QString kSupportTitle = QStringLiteral("questions or problems?");
const QString kWelcomeTitle = QStringLiteral("welcome");

// Only the section's title is normalised, so lowerTitle must already be trimmed and in lower case:
// " Welcome " matches "welcome", but nothing matches "Welcome".
bool hasTitle(const HelpSection& section, const QString& lowerTitle) {
  return section.title.trimmed().toLower() == lowerTitle;
}

}  // namespace

// Makes one pass over the lines; a section is open while openTitle is set. For the lines "#
// Guide", "Hi", "## A", "x", "---", "## B", "y" the introduction is "Hi", the divider closes A and
// sets split to 1, and the result is A in primary and B in secondary.
ParsedHelp parseHelpDoc(const QString& text) {
  std::optional<QString> openTitle;
  QStringList bodyLines;
  QStringList introLines;
  QList<HelpSection> finished;
  std::optional<qsizetype> split;

  auto close = [&] {
    // Does nothing when no section is open, so it can be called at each boundary and once more at
    // the end.
    if (!openTitle) return;
    finished.append(HelpSection{*openTitle, bodyLines.join(QLatin1Char('\n')).trimmed()});
    openTitle.reset();
    bodyLines.clear();
  };

  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // Inside an open section such a line is kept as part of the body.
    if (!openTitle && line.startsWith(QLatin1String("# "))) continue;  // the document's title
    if (line.startsWith(QLatin1String("## "))) {
      close();
      openTitle = line.mid(3).trimmed();
      continue;
    }
    // Counts as a divider only while a section is open; in the introduction it is ordinary text.
    // Each divider overwrites split, so the last one decides where secondary begins.
    if (openTitle && line.trimmed() == QLatin1String("---")) {
      close();
      split = finished.size();
      continue;
    }
    if (openTitle) {
      bodyLines.append(line);
    } else if (!introLines.isEmpty() || !line.trimmed().isEmpty()) {
      introLines.append(line);
    }
  }
  // The last section has no following heading to close it.
  close();

  ParsedHelp parsed;
  parsed.introduction = introLines.join(QLatin1Char('\n')).trimmed();
  // Without a divider every section is primary. With one after the last section, split equals the
  // number of sections and secondary comes out empty.
  const qsizetype primaryCount = split ? *split : finished.size();
  parsed.primary = finished.mid(0, primaryCount);
  parsed.secondary = finished.mid(primaryCount);
  return parsed;
}

HelpController::Layout HelpController::arrange(const ParsedHelp& help) {
  Layout layout;
  layout.introduction = help.introduction;
  // Primary is scanned first, so a support section after the divider wins over one before it.
  for (const QList<HelpSection>* group : {&help.primary, &help.secondary}) {
    for (const HelpSection& section : *group) {
      if (hasTitle(section, kSupportTitle)) layout.support = section;  // the last one wins
    }
  }
  for (const HelpSection& section : help.primary) {
    if (!hasTitle(section, kSupportTitle)) layout.general.append(section);
  }
  for (const HelpSection& section : help.secondary) {
    if (!hasTitle(section, kSupportTitle)) layout.assistant.append(section);
  }
  return layout;
}

bool HelpController::startsExpanded(const HelpSection& section) { return hasTitle(section, kWelcomeTitle); }

HelpController::HelpController(TextDocumentLoader loader, LinkOpener opener, ClipboardWriter clipboard,
                               NoticeSink notices, QObject* parent)
    : QObject(parent),
      loader_(std::move(loader)),
      opener_(std::move(opener)),
      clipboard_(std::move(clipboard)),
      notices_(std::move(notices)) {}

void HelpController::load() {
  try {
    // If the loader throws, document_ keeps its earlier value. build() asks for the error before
    // the document, so the error is what shows.
    document_ = parseHelpDoc(loader_(kDocument));
    error_.reset();
  } catch (const std::exception& failure) {
    error_ = QString::fromUtf8(failure.what());
  }
  emit changed();
}

// The target is taken by value because a coroutine copies its parameters into its own frame. A
// reference could dangle once the coroutine is suspended and the caller's string is gone.
QCoro::Task<void> HelpController::openLink(QString target) {
  try {
    if (target.isEmpty()) co_return;
    const QUrl url(target, QUrl::StrictMode);
    // An empty or malformed target ends without a notice.
    if (!url.isValid()) co_return;

    // The controller may be destroyed while the opener is awaited, so no member may be used after
    // the co_await until guard has been checked.
    QPointer<HelpController> guard(this);
    bool failed = false;
    try {
      co_await opener_(url);
    } catch (const std::exception& failure) {
      // Only remembered for now: an e-mail link still gets its address copied after a failed open,
      // and then the failure notice is left out.
      failed = true;
      logInfo(QStringLiteral("help"), QString::fromUtf8(failure.what()));
    }
    if (!guard) co_return;

    if (url.scheme() == QLatin1String("mailto")) {
      // The address is worth having even when an e-mail program opened: many people write from
      // a web mailbox instead.
      const QString address = url.path().trimmed();
      // path() leaves out the query, so "mailto:someone?subject=Hi" gives "someone". With no
      // address, as in "mailto:?subject=Hi", control falls through to the failure notice below.
      if (!address.isEmpty()) {
        if (clipboard_) clipboard_(address);
        if (notices_) notices_(address + QStringLiteral(" copied to your clipboard"));
        co_return;
      }
    }
    if (failed && notices_) notices_(QStringLiteral("Could not open that link"));
  } catch (const std::exception& failure) {
    logError(QStringLiteral("help"), QStringLiteral("link handling failed: %1").arg(QString::fromUtf8(failure.what())));
  }
}

HelpScreen::HelpScreen(TextDocumentLoader loader, NoticeSink notices, QWidget* parent, LinkOpener opener,
                       ClipboardWriter clipboard)
    : QWidget(parent),
      controller_(new HelpController(std::move(loader), std::move(opener), std::move(clipboard), std::move(notices), this)),
      steps_(new BuildSteps(this)) {
  setObjectName(QStringLiteral("helpScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  layout->addLayout(makeScreenTitleBar(QStringLiteral("Help"), QStringLiteral("helpTitle"), this));

  connect(steps_, &BuildSteps::done, this, &HelpScreen::built);
  // Must be connected before load(), which emits changed() before it returns; that signal is what
  // replaces the progress view.
  connect(controller_, &HelpController::changed, this, &HelpScreen::build);
  build();  // the progress view until the guide is in
  controller_->load();
}

void HelpScreen::finishBuilding() { steps_->finish(); }

bool HelpScreen::isBuilt() const { return steps_->empty(); }

// Replaces the whole body according to the controller's state. Queued steps hold a raw pointer to
// the column layout inside body_, so they have to be cleared before body_ is deleted; in the
// opposite order a leftover step could write to a freed layout.
void HelpScreen::build() {
  // The parts still waiting belong to the list that goes now.
  steps_->clear();
  if (body_ != nullptr) {
    // Deleted at once, not later: the old view must not linger beside the new one.
    delete body_;
    body_ = nullptr;
  }
  // The cast relies on the constructor having installed a QVBoxLayout; a different layout there
  // needs a change here too.
  auto* outer = static_cast<QVBoxLayout*>(layout());

  if (controller_->isLoading()) {
    auto* progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("helpProgress"));
    // An empty range makes Qt show a busy indicator instead of a percentage.
    progress->setRange(0, 0);
    progress->setFixedWidth(160);
    auto* holder = new QWidget(this);
    auto* centre = new QVBoxLayout(holder);
    centre->addWidget(progress, 0, Qt::AlignCenter);
    body_ = holder;
    outer->addWidget(body_, 1);
    return;
  }

  if (controller_->error()) {
    QLabel* message = plainLabel(QStringLiteral("Sorry, we couldn't load the help content.\n\n") + *controller_->error(), this);
    message->setObjectName(QStringLiteral("helpError"));
    message->setProperty(style::kTextStyle, style::kBodyMedium);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* holder = new QWidget(this);
    auto* padding = new QVBoxLayout(holder);
    padding->setContentsMargins(24, 8, 24, 24);
    padding->addWidget(message);
    body_ = holder;
    outer->addWidget(body_, 1);
    return;
  }

  // Neither loading nor failed means that document_ is set, so it can be dereferenced.
  const HelpController::Layout arranged = HelpController::arrange(*controller_->document());
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("helpList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 8, 24, 24);
  column->setSpacing(12);
  // The stretch is the first item in and stays the last. With it alone count() is 1 and a part
  // goes in at 0; the next one finds a count of 2 and goes in at 1, below the first.
  column->addStretch(1);
  scroll->setWidget(content);
  body_ = scroll;
  outer->addWidget(body_, 1);

  // Each part goes above the stretch, in the guide's order, on a turn of its own.
  const auto append = [column](QWidget* part) { column->insertWidget(column->count() - 1, part); };
  if (!arranged.introduction.isEmpty()) {
    // The text is copied into the step, because arranged is gone by the time a queued step runs.
    steps_->add([this, append, text = arranged.introduction] {
      QWidget* intro = makeMarkdown(text, false);
      intro->setObjectName(QStringLiteral("helpIntroduction"));
      append(intro);
    });
  }
  const auto addTiles = [this, append, column](const QList<HelpSection>& sections, const QString& heading) {
    for (qsizetype i = 0; i < sections.size(); ++i) {
      // Only the first tile's step carries the heading, so the two appear together and an empty
      // group gets no heading at all. The section is copied for the same reason as the
      // introduction.
      steps_->add([this, append, column, section = sections[i], heading = i == 0 ? heading : QString()] {
        if (!heading.isEmpty()) addGroupHeading(column, heading);
        append(makeTile(section));
      });
    }
  };
  addTiles(arranged.general, QString());
  addTiles(arranged.assistant, QStringLiteral("Connect an AI assistant"));
  if (arranged.support) addTiles({*arranged.support}, QStringLiteral("Support"));
}

QWidget* HelpScreen::makeMarkdown(const QString& markdown, bool selectable) {
  auto* label = new QLabel(this);
  label->setTextFormat(Qt::RichText);
  label->setText(markdownAsHtml(markdown));
  label->setWordWrap(true);
  label->setProperty(style::kTextStyle, style::kBodyMedium);
  // With this off, QLabel emits linkActivated instead of opening the link itself, which lets
  // openLink() handle e-mail links and failures.
  label->setOpenExternalLinks(false);
  Qt::TextInteractionFlags flags = Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
  if (selectable) flags |= Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
  label->setTextInteractionFlags(flags);
  connect(label, &QLabel::linkActivated, this, &HelpScreen::onLink);
  return label;
}

QWidget* HelpScreen::makeTile(const HelpSection& section) {
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("helpSection"));
  card->setProperty(style::kSurface, style::kCard);
  card->setAccessibleName(section.title);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(4);

  auto* header = new QToolButton(card);
  header->setObjectName(QStringLiteral("helpSectionHeader"));
  header->setText(section.title);
  header->setProperty(style::kTextStyle, style::kTitleMedium);
  header->setCheckable(true);
  header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(header);

  QWidget* body = makeMarkdown(section.body, true);
  body->setObjectName(QStringLiteral("helpSectionBody"));
  // The holder is hidden rather than the label, so that the padding disappears with the text and a
  // closed card is only its header.
  auto* bodyHolder = new QWidget(card);
  auto* bodyPadding = new QVBoxLayout(bodyHolder);
  bodyPadding->setContentsMargins(8, 0, 8, 8);
  bodyPadding->addWidget(body);
  layout->addWidget(bodyHolder);

  const bool expanded = HelpController::startsExpanded(section);
  // Set before toggled is connected, so the handler below does not run for it. That is why the
  // arrow and the visibility are set by hand here.
  header->setChecked(expanded);
  header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  bodyHolder->setVisible(expanded);
  connect(header, &QToolButton::toggled, bodyHolder, [header, bodyHolder](bool open) {
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    bodyHolder->setVisible(open);
  });
  return card;
}

void HelpScreen::addGroupHeading(QVBoxLayout* column, const QString& text) {
  // Above the column's closing stretch.
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  // Each insertion moves the stretch down, so the position is worked out anew each time. From one
  // tile and the stretch, the spacing goes in at 1, the divider at 2 and the heading at 3, with
  // the stretch ending at 4.
  column->insertSpacing(column->count() - 1, 8);
  column->insertWidget(column->count() - 1, divider);
  QLabel* heading = plainLabel(text, this);
  heading->setObjectName(QStringLiteral("helpGroupHeading"));
  heading->setProperty(style::kTextStyle, style::kTitleMedium);
  heading->setProperty(style::kTone, style::kTonePrimary);
  column->insertWidget(column->count() - 1, heading);
}

void HelpScreen::onLink(const QString& target) {
  // openLink catches and logs everything itself; the task runs on without being awaited.
  QCoro::Task<void> handling = controller_->openLink(target);
  // The page is the context object, so the empty callback is not run after the page is gone; the
  // coroutine itself relies on its guard in openLink().
  QCoro::connect(std::move(handling), this, [] {});
}

}  // namespace zentu
