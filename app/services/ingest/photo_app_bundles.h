// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Libraries of other photo applications are folders with their own inner structure (originals,
// derivatives, caches); indexing them would add every photo several times, so the scanner
// reports them instead of entering them.

#include <QString>

namespace zentu {

// True for the exact name "Photo Booth Library" and for names ending, in any letter case, in
// ".photoslibrary", ".migratedphotolibrary" or ".aplibrary" with something before the dot.
bool isPhotoAppBundleName(const QString& name);

// True when any segment of the path, split at '/', is a photo-app bundle name.
bool isInsidePhotoAppBundle(const QString& path);

}  // namespace zentu
