// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The query encoder of the text model that the program downloaded, started ahead of the first
// search (right after the client's initialize) or else at the first search that needs it.
// Without the model, a search that needs it fails with words for the user.

#include "app/services/query/search_service.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zentu {

class TextEncoderProcess;

namespace mcp {

// Starts the model without encoding anything; a search that asks for an encoding meanwhile
// waits for that start instead of starting a second one. Ends quietly when the model cannot
// start: the search that needs it then says why.
using EncoderStart = std::function<QCoro::Task<void>()>;

struct QueryModel {
  QueryEncoder encode;
  EncoderStart start;
};

QueryModel modelQueryEncoder(QString modelPath, QString assetsFolder, TextEncoderProcess& process);

}  // namespace mcp
}  // namespace zentu
