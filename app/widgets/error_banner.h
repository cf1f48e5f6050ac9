// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A notice that reports a failure: the error-outline icon and the message in the error tone. The
// sign-in screen, the password-reset dialog, Settings and Home show their failures in it; the
// message is outside text, shown plain. It shows while it has a message; a dismissible one stays
// hidden after its cross until a different message comes.

#include "app/widgets/notice_banner.h"

#include <QString>

namespace zentu {

class ErrorBanner : public NoticeBanner {
  Q_OBJECT
 public:
  explicit ErrorBanner(QWidget* parent = nullptr);
  // Empty: nothing to report.
  void setText(const QString& text);
  QString text() const { return title(); }

 private:
  QString _dismissed;
};

}  // namespace zentu
