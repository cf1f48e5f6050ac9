// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The first reading of a query builds, once per process, what the local parser and the library's
// names are read with (the packaged names of places and areas, the parser's word lists): over a
// hundred milliseconds that the first search would otherwise wait on the event loop. Done on a
// worker right after the client's initialize instead.

#include <qcoro/qcorotask.h>

namespace zentu::mcp {

QCoro::Task<void> warmUpQueryReading();

}  // namespace zentu::mcp
