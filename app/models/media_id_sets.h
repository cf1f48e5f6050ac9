// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <map>
#include <set>

namespace zentu {

// The media of each group (a place, a trip, a person, an entity cluster), by the group's id.
// Ordered, so that jobs that pair groups walk them the same way every run.
using MediaIdSets = std::map<qint64, std::set<qint64>>;

}  // namespace zentu
