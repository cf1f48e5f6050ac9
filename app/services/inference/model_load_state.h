// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the models of one service failed to load at their last try: held by the service that
// loads them and observed by the screens that offer their switch, so that a model that cannot
// load is told where the user turned it on rather than only in the log. A service with more
// than one model (faces: the detector and the embedder) reports each by name; one failure is
// enough, and each clears when a later load of that model succeeds.

#include <QObject>
#include <QString>

#include <set>

namespace zentu {

class ModelLoadState : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The error itself goes to the log; the screens only say that the model did not load.
  void failed(const QString& model);
  void loaded(const QString& model);

  bool hasFailed() const { return !_failures.empty(); }

 signals:
  void changed();

 private:
  // The names of the models whose last load failed.
  std::set<QString> _failures;
};

}  // namespace zentu
