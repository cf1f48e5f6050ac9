// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The last two sections of the Settings page. "Legal" opens the privacy policy and the terms of
// service, installed with the program as Markdown, rendered in a dialog; a link in them opens in
// the desktop's browser only when clicked. "About" shows the program's name and the build's
// version, offers a manual update check (with where a newer version is, since on this platform
// the user installs it), and lists every third-party component the program ships or links, each
// with its licence and a link to its home page.

#include "app/platform/system_shell.h"
#include "app/services/cloud/updater_service.h"
#include "app/utils/text_document_loader.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace zentu {

class AppcastUpdaterBackend;

class LegalLinksSection : public QWidget {
  Q_OBJECT
 public:
  struct Document {
    QString title;
    QString assetPath;
  };
  static inline const Document kPrivacyPolicy{QStringLiteral("Privacy Policy"),
                                              QStringLiteral("legal/privacy-policy.md")};
  static inline const Document kTerms{QStringLiteral("Terms of Service"), QStringLiteral("legal/terms-of-service.md")};

  // openLink: what a click on a link of a document opens (web and mail links only).
  LegalLinksSection(TextDocumentLoader loader, LinkOpener openLink, QWidget* parent = nullptr);

  // The Markdown the dialog renders for `document`: the document, or the reinstall message.
  QString documentText(const Document& document) const;
  // Opens the dialog and waits until it closes.
  QCoro::Task<void> open(Document document);

 private:
  TextDocumentLoader _loader;
  LinkOpener _openLink;
};

struct PackageInfo {
  QString appName;
  QString version;
  QString buildNumber;
};
// Answers the running program's version information; none or a failure: unavailable.
using PackageInfoLoader = std::function<QCoro::Task<std::optional<PackageInfo>>()>;
// From "<version>+<build number>" (the build number 0 when absent); none for an empty text.
PackageInfoLoader packageInfoFromVersionText(QString appName, QString versionText);

struct ThirdPartyComponent {
  QString name;
  QString licence;
  QString homepage;
  QString use;
};
// The components named in the build's list (cmake/third_party.cmake).
const std::vector<ThirdPartyComponent>& thirdPartyComponents();
// A home page as a row shows it: without its scheme, "www." and a closing "/"
// ("https://www.qt.io/" reads "qt.io").
QString shownAddress(const QString& url);

class AboutSection : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kVersionUnavailable = QStringLiteral("Version unavailable");
  static constexpr int kUpToDateNoticeMs = 4000;
  static inline const QString kLegalNotice = QStringLiteral("\u00A9 2026 The Zentu authors. Free software under the GNU GPL, version 3 or later.");

  struct Inputs {
    PackageInfoLoader packageInfo;
    // The update component, its feed and the process's update state; the section makes its
    // own UpdaterService over them. `foreground`, when given, answers the user's own checks.
    UpdaterBackend& backend;
    QString feedUrl;
    UpdateReadyState& updateState;
    AppcastUpdaterBackend* foreground = nullptr;
    // The window's brief notice: a check that found nothing newer is said there and goes by
    // itself. Without one the answer stays in the section as every other answer does.
    std::function<void(const QString& text, int durationMs)> showNotice;
    // What a click on a component's link opens.
    LinkOpener openLink = defaultLinkOpener();
  };

  explicit AboutSection(Inputs inputs, QWidget* parent = nullptr);
  ~AboutSection() override;

  // "Check for updates…": a check the user asked for.
  QCoro::Task<void> checkForUpdates();

 private:
  QCoro::Task<void> _loadVersion();
  void _renderUpdateState();
  QWidget* _acknowledgments();
  void _open(const QUrl& url);

  Inputs _inputs;
  // Shared with a running check, which may outlive the section.
  std::shared_ptr<UpdaterService> _updater;
  QWidget* _versionBlock;
  QLabel* _appName;
  QLabel* _version;
  QLabel* _notice;
  QWidget* _readyLine;
  QLabel* _readyText;
  QLabel* _checkResult;
};

}  // namespace zentu
