// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The query encoder of the text model that the program downloaded, started at the first search
// that needs it. Without the model, a search that needs it fails with words for the user.

#include "app/services/query/search_service.h"

#include <QString>

namespace zentu {

class TextEncoderProcess;

namespace mcp {

QueryEncoder modelQueryEncoder(QString modelPath, QString assetsFolder, TextEncoderProcess& process);

}  // namespace mcp
}  // namespace zentu
