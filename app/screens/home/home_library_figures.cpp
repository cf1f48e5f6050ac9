#include "app/screens/home/home_library_figures.h"

#include "app/services/library/database_service.h"

namespace zentu::home {

LibraryFigures readLibraryFigures(DatabaseService& store, const QString& activeModelId, bool dropOlderVectors) {
  if (dropOlderVectors && store.countMediaMissingEmbedding(DatabaseService::kSearchModelId) == 0) {
    store.deleteEmbeddingsExcept();
  }
  LibraryFigures figures;
  figures.pendingCount = store.countMediaMissingEmbedding(activeModelId);
  figures.insights = store.getLibraryInsights();
  for (const qint64 id : store.getVideoMediaIds()) figures.videoIds.insert(id);
  figures.staleIndex = store.hasStaleEmbeddings();
  return figures;
}

}  // namespace zentu::home
