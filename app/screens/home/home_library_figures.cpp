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
  figures.insights = store.getLibraryInsights();
  for (const qint64 id : store.getVideoMediaIds(part)) figures.videoIds.insert(id);
  figures.staleIndex = store.hasStaleEmbeddings();
  return figures;
}

}  // namespace zentu::home
