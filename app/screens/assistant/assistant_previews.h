// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The thumbnails the Assistant page shows for a list of file hashes (a search's results, the
// favourites, a collection): the first few photos of the list that this library holds, in the
// list's order. Like every look-up of the page, public photos only: a hash that matches a photo
// in a private folder shows nothing.

#include <QString>

#include <vector>

namespace zentu {

class DatabaseService;

// The thumbnail paths of at most `count` photos of `fileHashes`, in their order, each photo once;
// only the first kPreviewHashesLooked hashes are looked up, so a long list costs the same as a
// short one.
inline constexpr size_t kPreviewHashesLooked = 24;
std::vector<QString> previewThumbnails(DatabaseService& database, const std::vector<QString>& fileHashes, size_t count);

}  // namespace zentu
