// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application folder and everything in it belong to the user alone: folders 0700, files 0600,
// whatever the process's umask. The umask itself is left as it is: the program also writes the
// user's own photos (a rotation), whose modes must stay as they were.

#include <QString>

namespace zentu {

// Makes `path` a folder of mode 0700 (its missing parents get the usual modes: they are the
// user's own folders, not ours). An existing folder loses group and other access and keeps its
// owner's. It also gets the inherited owner-only access below. False when it is not a folder.
bool ensureOwnerOnlyFolder(const QString& path);

// Gives `folder` a default access list under which whatever any writer creates in it, at any
// depth, gets only its owner's access (0600 from the usual 0666, 0700 from 0777), instead of the
// umask's. False where the file system keeps no such lists; the writers' own modes and the
// repair at open then hold alone.
bool inheritOwnerOnlyAccess(const QString& folder);

// Creates an empty file of mode 0600 at `path` unless something is there already; true when
// there is a file there afterwards.
bool ensureOwnerOnlyFile(const QString& path);

// Takes group and other access away from `path` when it exists (not following a symbolic
// link), keeping the owner's. True when nothing needed to change or the change was made.
bool removeOthersAccess(const QString& path);

// What a repair of a whole tree did.
struct OwnerOnlyRepair {
  long long changed = 0;  // entries whose mode or inherited access were changed
  long long failed = 0;   // entries that could not be changed
};

// Takes group and other access away from every folder and file under `root`, the root included,
// and gives every folder the inherited owner-only access. Symbolic links are neither followed nor
// changed. Reads every entry of the tree: run it off the UI thread.
OwnerOnlyRepair repairOwnerOnly(const QString& root);

}  // namespace zentu
