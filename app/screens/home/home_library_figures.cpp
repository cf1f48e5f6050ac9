// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_library_figures.h"

#include "app/services/library/database_service.h"

namespace zentu::home {

LibraryFigures readLibraryFigures(DatabaseService& store, LibraryPart part, const QString& activeModelId,
                                  bool dropOlderVectors) {
  if (dropOlderVectors && store.countMediaMissingEmbedding(DatabaseService::kSearchModelId) == 0) {
    store.deleteEmbeddingsExcept();
  }
  LibraryFigures figures;
  figures.part = part;
  figures.shown = store.countMediaIn(part);
  figures.pendingCount = store.countMediaMissingEmbedding(activeModelId);
  figures.insights = store.getLibraryInsights(part);
  // The kept counts tell exactly when the part holds no video; the ids are then not looked for.
  if (figures.shown.videos > 0) {
    for (const qint64 id : store.getVideoMediaIds(part)) figures.videoIds.insert(id);
  }
  figures.staleIndex = store.hasStaleEmbeddings();
  figures.someHiddenFromRecents = store.countHiddenFromRecents() > 0;
  return figures;
}

}  // namespace zentu::home
