#pragma once

// A row that reports a failure: the error-outline icon and the message on the error container,
// both in the container's content colour. The sign-in screen, the password-reset dialog and
// Home show their failures in it; the message is outside text, shown plain.

#include <QFrame>
#include <QString>

class QLabel;

namespace zentu {

class ErrorBanner : public QFrame {
  Q_OBJECT
 public:
  explicit ErrorBanner(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;

 private:
  QLabel* _text;
};

}  // namespace zentu
