// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/platform/system_shell.h"  // ClipboardWriter

#include "app/utils/text_document_loader.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace zentu {

class BuildSteps;

// One collapsible section of the user guide: its "## " title and its Markdown body.
struct HelpSection {
  QString title;
  QString body;
  friend bool operator==(const HelpSection&, const HelpSection&) = default;
};

// The guide as the page shows it: an introduction, the general sections, and the sections after
// the last "---" (connecting an AI assistant).
struct ParsedHelp {
  QString introduction;
  QList<HelpSection> primary;
  QList<HelpSection> secondary;
  friend bool operator==(const ParsedHelp&, const ParsedHelp&) = default;
};

// Splits the guide's Markdown into introduction and sections; pure.
ParsedHelp parseHelpDoc(const QString& text);

// Shows a brief notice at the bottom of the window; empty where the window has no notice area.
using NoticeSink = std::function<void(const QString&)>;

// The state of the Help page: the guide once loaded, or the reason it could not be.
class HelpController : public QObject {
  Q_OBJECT
 public:
  static inline const QString kDocument = QStringLiteral("help/help.md");

  // How the page lays the guide out: the support section (the last one titled "Questions or
  // problems?") moves out of its group to a group of its own at the end.
  struct Layout {
    QString introduction;
    QList<HelpSection> general;
    QList<HelpSection> assistant;
    std::optional<HelpSection> support;
  };
  static Layout arrange(const ParsedHelp& help);
  // The "Welcome" section is open when the page appears; the others are closed.
  static bool startsExpanded(const HelpSection& section);

  HelpController(TextDocumentLoader loader, LinkOpener opener, ClipboardWriter clipboard, NoticeSink notices,
                 QObject* parent = nullptr);

  // Loads the guide; a failure is kept and not retried until the page is built anew.
  void load();
  bool isLoading() const { return !document_ && !error_; }
  const std::optional<ParsedHelp>& document() const { return document_; }
  const std::optional<QString>& error() const { return error_; }

  // A tapped link: opens it, and for an e-mail link also copies the address.
  QCoro::Task<void> openLink(QString target);

 signals:
  void changed();

 private:
  TextDocumentLoader loader_;
  LinkOpener opener_;
  ClipboardWriter clipboard_;
  NoticeSink notices_;
  std::optional<ParsedHelp> document_;
  std::optional<QString> error_;
};

// The fourth page of the shell: the user guide installed with the program. The guide's list is
// filled a part a turn of the event loop (the introduction, then each section's tile), so that
// the page's first opening never holds the UI thread for the whole guide.
class HelpScreen : public QWidget {
  Q_OBJECT
 public:
  HelpScreen(TextDocumentLoader loader, NoticeSink notices, QWidget* parent = nullptr,
             LinkOpener opener = defaultLinkOpener(), ClipboardWriter clipboard = defaultClipboardWriter());

  HelpController* controller() const { return controller_; }

  // Adds every part of the guide still waiting for its turn, now; `built` is emitted once none waits.
  void finishBuilding();
  bool isBuilt() const;

 signals:
  // The guide's list has every part.
  void built();

 private:
  void build();
  QWidget* makeMarkdown(const QString& markdown, bool selectable);
  QWidget* makeTile(const HelpSection& section);
  void addGroupHeading(QVBoxLayout* column, const QString& text);
  void onLink(const QString& target);

  HelpController* controller_;
  BuildSteps* steps_;
  QWidget* body_ = nullptr;
};

}  // namespace zentu
