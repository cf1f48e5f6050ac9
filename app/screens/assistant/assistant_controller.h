// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The state of the Assistant page: the searches AI assistants ran (the cloud's and this
// computer's), the favourites and collections they made, the paste field's error, and the MCP
// server's reference document. It pulls on creation, whenever the shell asks, on the refresh
// button and when the window comes back to the foreground a minute or more after the last such
// pull; it turns a tapped search, favourites, a collection or a pasted code into a handed-over
// filter for Home.

#include "app/models/assistant_organization.h"
#include "app/models/assistant_search.h"
#include "app/models/browse_filter.h"
#include "app/screens/assistant/mcp_reference.h"
#include "app/screens/shell/shell_context.h"
#include "app/utils/text_document_loader.h"
#include "app/widgets/needs_account_note.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace zentu {

class AnalyticsService;
class ApiService;
class Clock;
class DatabaseService;

// The two cloud reads of the page; each throws on failure.
struct AssistantCloud {
  std::function<QCoro::Task<std::vector<AssistantSearch>>()> fetchSearches;
  std::function<QCoro::Task<AssistantOrganization>()> fetchOrganization;

  static AssistantCloud over(ApiService& api);
};

struct AssistantInputs {
  DatabaseService& database;
  AssistantCloud cloud;
  AnalyticsService& analytics;
  const Clock& clock;
  // The shell's way to Home with a handed-over filter.
  std::function<void(const HandoffBrowseFilter&)> openHandoff;
  // The shell's way to the Cloud AI Access section of Settings; none: the page offers no way there.
  std::function<void()> openSettingsCloud;
  // Reads the reference document; without one the page shows no reference.
  TextDocumentLoader loader;
  // Where the page hears that the window came back; absent in tests that drive it directly.
  std::optional<LifecycleRegistration> lifecycle;
  // Without an account the cloud is not asked: this computer's searches and the stored
  // favourites and collections show, under the note that says where to sign in.
  AccountGate account;
};

class AssistantController : public QObject {
  Q_OBJECT

 public:
  // The page lists the newest searches, each with a strip of its first photos; the rest are a
  // tap away, in the list of all searches.
  static constexpr int kShownSearches = 5;
  static constexpr size_t kSearchPreviews = 4;
  static constexpr qint64 kForegroundRefreshMs = 60'000;

  explicit AssistantController(AssistantInputs inputs, QObject* parent = nullptr);
  ~AssistantController() override;

  // Loads the reference document and pulls everything; called once by the page.
  void start();
  // Both pulls at once, neither waiting for the other.
  void refresh();
  void onLifecycle(engine::LifecycleState state);

  void redeemSearch(const AssistantSearch& search);
  void openHashes(const QString& label, const std::vector<QString>& fileHashes);
  void redeemPasted(const QString& text);
  // Forgets the error of the last paste (the field was emptied).
  void clearPasteError();

  // Local searches first, then the cloud's, the whole newest first; a time that cannot be read
  // counts as the start of 1970.
  static std::vector<AssistantSearch> mergeSearches(std::vector<AssistantSearch> local,
                                                    std::vector<AssistantSearch> cloud);

  // Absent until the first pull has ended.
  const std::optional<std::vector<AssistantSearch>>& searches() const { return _searches; }
  bool isLoading() const { return _loading; }
  // Nothing to show and the cloud's searches failed for a reason a retry may mend.
  const std::optional<QString>& loadError() const { return _loadError; }
  // Nothing to show and the cloud refused its searches because Cloud AI Access is off: no retry
  // helps, turning it on does.
  bool cloudAccessOff() const { return _cloudAccessOff; }
  void openSettingsCloud();
  bool needsAccount() const { return _in.account.needsAccount(); }
  const AccountGate& account() const { return _in.account; }
  const std::vector<AssistantFavorite>& favorites() const { return _favorites; }
  const std::vector<AssistantCollection>& collections() const { return _collections; }
  // The thumbnails of the shown searches' first photos, by the search's place in searches();
  // empty for a search beyond the shown ones or without a photo in this library's public part.
  std::vector<QString> searchPreviews(size_t index) const;
  // The cover of the favourites and of each collection (by its place in collections()): the
  // thumbnail of its first photo in the public part, or none.
  const std::optional<QString>& favoritesCover() const { return _favoritesCover; }
  std::optional<QString> collectionCover(size_t index) const;
  const std::optional<QString>& pasteError() const { return _pasteError; }
  bool showsReference() const { return static_cast<bool>(_in.loader); }
  const std::optional<ParsedMcpDoc>& document() const { return _document; }
  const std::optional<QString>& documentError() const { return _documentError; }

 signals:
  void changed();
  // The paste field's error came or went; nothing else changed.
  void pasteErrorChanged();

 private:
  QCoro::Task<void> _pullSearches();
  QCoro::Task<void> _pullOrganization();
  void _emitRedemption(qint64 foundCount, qint64 requestedCount, const QString& transport);

  AssistantInputs _in;
  std::optional<int> _lifecycleId;
  qint64 _lastForegroundRefreshMs = 0;
  std::optional<std::vector<AssistantSearch>> _searches;
  bool _loading = false;
  std::optional<QString> _loadError;
  bool _cloudAccessOff = false;
  std::vector<AssistantFavorite> _favorites;
  std::vector<AssistantCollection> _collections;
  std::vector<std::vector<QString>> _searchPreviews;
  std::optional<QString> _favoritesCover;
  std::vector<std::optional<QString>> _collectionCovers;
  std::optional<QString> _pasteError;
  std::optional<ParsedMcpDoc> _document;
  std::optional<QString> _documentError;
};

}  // namespace zentu
