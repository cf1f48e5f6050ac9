// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zentu {

// The two parts of the library that never mix on screen: the private part is what lies under a
// private scan folder, the public part everything else. A search reads the part that private
// mode shows. wholeLibrary reads every row without the folder test: it serves the public part of
// a library that has no private folder, where the test would cost a look at the folders for
// every row and change nothing, and the callers that want no privacy test at all.
enum class LibraryPart { publicPart, privatePart, wholeLibrary };

}  // namespace zentu
