// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shape of a search query's encoder, apart from the search service that calls it, so that
// the encoders made here need not know that service.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace zentu {

// The query's unit vector in the image embedding space. Its failures pass out of the search
// unchanged.
using QueryEncoder = std::function<QCoro::Task<std::vector<float>>(QString query)>;

}  // namespace zentu
