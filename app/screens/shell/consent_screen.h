// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The first screen of a fresh installation: the privacy policy and the terms of service, one at
// a time, an agreement tick and the acceptance. Declining only explains that the product cannot
// be used without consent; the screen never leaves the application itself.

#include "app/utils/text_document_loader.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace zentu {

class DocumentView;
class TermsAcceptanceState;

class ConsentController : public QObject {
  Q_OBJECT

 public:
  enum class Tab { policy, terms };

  static inline const QString kPolicyPath = QStringLiteral("legal/privacy-policy.md");
  static inline const QString kTermsPath = QStringLiteral("legal/terms-of-service.md");

  ConsentController(TermsAcceptanceState& terms, TextDocumentLoader loader, QObject* parent = nullptr);

  // Reads both documents; either both are shown or, when one cannot be read, neither.
  void loadDocuments();

  Tab tab() const { return _tab; }
  bool agreed() const { return _agreed; }
  bool documentsLoaded() const { return _policy && _terms; }
  const std::optional<QString>& loadError() const { return _loadError; }
  // The selected document's text, none until both are loaded.
  std::optional<QString> selectedDocument() const;
  bool canAgree() const { return documentsLoaded() && !_loadError; }
  bool canAccept() const { return _agreed; }

  // False when the tab was already selected.
  bool selectTab(Tab tab);
  // Ignored until both documents are loaded.
  void setAgreed(bool agreed);
  // Records the acceptance when the tick is set; the root gate then moves on.
  void accept();

 signals:
  void changed();

 private:
  TermsAcceptanceState& _acceptance;
  TextDocumentLoader _loader;
  Tab _tab = Tab::policy;
  bool _agreed = false;
  std::optional<QString> _policy;
  std::optional<QString> _terms;
  std::optional<QString> _loadError;
};

class ConsentScreen : public QWidget {
  Q_OBJECT

 public:
  ConsentScreen(TermsAcceptanceState& terms, TextDocumentLoader loader, QWidget* parent = nullptr);

  ConsentController& controller() { return *_controller; }

 private:
  void _sync();
  void _decline();

  ConsentController* _controller;
  QAbstractButton* _policyTab;
  QAbstractButton* _termsTab;
  QStackedWidget* _area;
  QLabel* _error;
  DocumentView* _document;
  QCheckBox* _agree;
  QPushButton* _accept;
  std::optional<ConsentController::Tab> _shownTab;
};

}  // namespace zentu
