// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the search index was read from, in a few cheap reads: the running program's commits
// (settings, recents, captions) leave it as it is, and whatever changes what the index holds
// changes it. Read each time another connection committed, so it never passes over the items.

#include <QString>

namespace zentu {

class DatabaseService;

namespace mcp {

// Changes when an item or a vector is added (a deleted one added again, a vector replaced: both
// take a new id, which the AUTOINCREMENT sequences keep even after the row is deleted), when an
// item is deleted (its vectors go with it) or moves to the other part of the library, and when
// the private folders change. Vectors are never deleted alone but for other models than the
// search model, which the index does not hold. Empty when the library cannot be read.
QString readLibraryStamp(DatabaseService& database);

}  // namespace mcp
}  // namespace zentu
