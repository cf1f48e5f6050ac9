// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The directories below the scan folders as a walk last found them in step with their rows
// (table directory_states), so that the catch-up at start-up passes over the files of a
// directory whose entries cannot have changed since (see reconcileFolder).
//
// A state says nothing about a file rewritten under the same name, and is only as good as the
// judgement of each file's part of the library, which follows the scan folders: any change of
// the folders (one added or removed, a path or a private mark changed) forgets every state, by
// triggers, so that no write of the folders can forget to.

namespace zentu {

class Connection;

// Creates the table and its triggers (one migration step).
void installDirectoryStates(Connection& db);

}  // namespace zentu
