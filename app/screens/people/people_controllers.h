// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The state and the actions of the people pages, without widgets: the face recognition
// section of the People page (the switch, the three lists, selection and combining, and every
// row's actions), its advanced face grouping subsection, and the person page. Every change is
// written on a worker in the order asked (a merge can move thousands of faces, turning
// recognition off clears every item's mark); afterwards the lists are read again, so they show
// the store's state. What the user is asked (confirmations, the merge picker, the person page) and
// the notices come in as PeopleDialogs, which the widgets provide.

#include "app/models/face_cluster.h"
#include "app/models/media_item.h"
#include "app/services/library/database_service.h"
#include "app/services/library/ordered_library_writes.h"
#include "app/widgets/notice_sink.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace zentu {

class CounterNotifier;
class ModelLoadState;

namespace people {

// How the person page ended when it closed itself.
struct PeopleClusterResult {
  bool hidden = false;
  bool merged = false;

  bool operator==(const PeopleClusterResult&) const = default;
};

// A question with two answers; dismissing it answers no.
struct ConfirmRequest {
  QString name;  // the dialog's object name
  QString title;
  QString text;
  QString cancelText;
  QString confirmText;

  bool operator==(const ConfirmRequest&) const = default;
};

// What a full re-grouping of the library reports: groups made, faces grouped, and named
// people kept through it.
struct RegroupCounts {
  qint64 groups = 0;
  qint64 faces = 0;
  qint64 namedKept = 0;
};
// Re-groups every embedded face with the stored threshold and keeps named and hidden people.
using RunRegroup = std::function<QCoro::Task<RegroupCounts>()>;

struct PeopleDialogs {
  std::function<QCoro::Task<bool>(ConfirmRequest)> confirm;
  // The person to merge `source` into, chosen among `candidates`; none when closed without a choice.
  std::function<QCoro::Task<std::optional<FaceCluster>>(FaceCluster source, std::vector<FaceCluster> candidates)>
      pickMergeTarget;
  // Shows the person page and waits for it to close: its result, none when closed by going back.
  // The page writes its changes on `writes`, in turn with the lists' own.
  std::function<QCoro::Task<std::optional<PeopleClusterResult>>(
      FaceCluster person, std::vector<FaceCluster> candidates, const OrderedLibraryWrites& writes)>
      openPerson;
  TimedNoticeSink showNotice;
  // A notice with one action that stays until dismissed or until its action is used.
  std::function<void(const QString& text, const QString& action, std::function<void()> onAction)> showActionNotice;
};

// ---- the face recognition section

class FaceClusteringController : public QObject {
  Q_OBJECT

 public:
  struct Inputs {
    DatabaseService& database;
    // Bumped after face work; the lists are read again on every bump while recognition is on.
    CounterNotifier* faceDataVersion = nullptr;
    // Face models present or fetched, face sweeps, first clustering, backlog queued; started
    // when recognition is turned on and not waited for.
    std::function<void()> ensureFaceModelsAndDrain;
    std::function<void()> onLibraryChanged;
    // Whether the face models failed to load at their last start; null: never said.
    const ModelLoadState* faceModelLoad = nullptr;
  };

  FaceClusteringController(Inputs inputs, PeopleDialogs dialogs, QObject* parent = nullptr);

  bool enabled() const { return _enabled; }
  // A face model did not load at its last start, so no faces are being found.
  bool modelFailed() const;
  const std::vector<FaceCluster>& mainList() const { return _main; }
  const std::vector<FaceCluster>& seenOnceList() const { return _seenOnce; }
  const std::vector<FaceCluster>& hiddenList() const { return _hidden; }
  bool seenOnceExpanded() const { return _seenOnceExpanded; }
  bool hiddenExpanded() const { return _hiddenExpanded; }
  bool selecting() const { return _selecting; }
  const std::set<qint64>& selected() const { return _selected; }
  bool isSelected(qint64 id) const { return _selected.contains(id); }
  // The main list split by name, in its order.
  std::vector<FaceCluster> namedPeople() const;
  std::vector<FaceCluster> unnamedPeople() const;
  // The main list without this person: whom the person can be merged into.
  std::vector<FaceCluster> candidatesFor(qint64 id) const;

  // Reads the three lists again on a worker (they read every face of every person), shown in one
  // change once read; a reading overtaken by a later one is dropped.
  void reload();
  // The lists asked for are still being read, or changes still being written (the lists are read
  // again after them).
  bool reading() const { return _readsInFlight > 0 || _writes.pending(); }
  // The line the section's changes are written on, which the pages it opens share.
  const OrderedLibraryWrites& writes() const { return _writes; }
  // The lists have been read once: before, an empty list says nothing of the people.
  bool listsRead() const { return _listsRead; }

  // On: stored, lists read, the face work started. Off: only after the confirmation, every
  // face and person deleted. A change to the present value does nothing.
  QCoro::Task<void> setEnabled(bool on);
  // Stores the trimmed text as the name; spaces only or nothing removes the name. The lists show
  // the name at once.
  void rename(qint64 id, const QString& text);
  void hide(qint64 id);
  void restore(qint64 id);
  // Picker, confirmation, then the person goes into the chosen one.
  QCoro::Task<void> mergeFromRow(FaceCluster person);
  // Confirmation, then every other selected person goes into the target.
  QCoro::Task<void> combine();
  // The person page, then the lists again and a notice for what the page did.
  QCoro::Task<void> openPerson(FaceCluster person);

  void toggleSeenOnce();
  void toggleHidden();
  void startSelecting();
  void cancelSelecting();
  void toggleSelected(qint64 id);

  // The asynchronous actions started without waiting; an unexpected failure is logged.
  void requestSetEnabled(bool on);
  void requestMerge(const FaceCluster& person);
  void requestCombine();
  void requestOpen(const FaceCluster& person);

  // The people of a combine, largest first, and their target (the first named, else the first).
  static std::vector<FaceCluster> combineOrder(std::vector<FaceCluster> people);

 signals:
  void changed();

 private:
  // A change the library refused: logged, and the user told.
  void _refused(const char* what, std::exception_ptr refusal);
  // Writes the change on the line; then the lists are read again, whether it landed or not.
  void _change(const char* what, OrderedLibraryWrites::Write write);
  // The lists read again once every change asked before has landed, and the library's readers told.
  void _afterChange();
  void _start(const char* what, QCoro::Task<void> task);

  Inputs _inputs;
  PeopleDialogs _dialogs;
  OrderedLibraryWrites _writes;
  bool _enabled = false;
  // Counts the readings started, and those not yet landed.
  quint64 _reads = 0;
  int _readsInFlight = 0;
  bool _listsRead = false;
  std::vector<FaceCluster> _main;
  std::vector<FaceCluster> _seenOnce;
  std::vector<FaceCluster> _hidden;
  bool _seenOnceExpanded = false;
  bool _hiddenExpanded = false;
  bool _selecting = false;
  std::set<qint64> _selected;
};

// ---- advanced face grouping

class AdvancedGroupingController : public QObject {
  Q_OBJECT

 public:
  struct Inputs {
    DatabaseService& database;
    // The section's line: the stop and the cleared names are written in turn with its changes.
    const OrderedLibraryWrites& writes;
    // Empty: re-grouping is not offered (its button stays disabled).
    RunRegroup regroup;
    std::function<void()> onLibraryChanged;
    // The section's reload of its lists.
    std::function<void()> reloadSection;
    std::function<QCoro::Task<bool>(ConfirmRequest)> confirm;
  };

  explicit AdvancedGroupingController(Inputs inputs, QObject* parent = nullptr);

  bool expanded() const { return _expanded; }
  bool acknowledged() const { return _acknowledged; }
  int stop() const { return _stop; }
  bool regrouping() const { return _regrouping; }
  bool clearing() const { return _clearing; }
  const std::optional<QString>& status() const { return _status; }
  bool canRegroup() const { return static_cast<bool>(_inputs.regroup) && !_regrouping && !_clearing; }
  bool canClear() const { return !_regrouping && !_clearing; }

  // Collapses; or reads the stored threshold and expands, after the warning the first time (the
  // threshold is read once the stops asked before are written).
  QCoro::Task<void> tapHeader();
  // The slider's value: the stop, shown at once and written in turn.
  void setSliderValue(double value);
  QCoro::Task<void> regroup();
  QCoro::Task<void> clearNames();

  void requestTapHeader();
  void requestRegroup();
  void requestClearNames();

 signals:
  void changed();

 private:
  void _start(const char* what, QCoro::Task<void> task);

  Inputs _inputs;
  OrderedLibraryWrites _writes;
  bool _expanded = false;
  bool _acknowledged = false;
  int _stop = 0;
  bool _regrouping = false;
  bool _clearing = false;
  std::optional<QString> _status;
};

// ---- the person page

class PersonPageController : public QObject {
  Q_OBJECT

 public:
  PersonPageController(DatabaseService& database, const OrderedLibraryWrites& writes, FaceCluster person,
                       std::vector<FaceCluster> candidates, PeopleDialogs dialogs, QObject* parent = nullptr);

  const FaceCluster& cluster() const { return _cluster; }
  const std::vector<MediaItem>& photos() const { return _photos; }
  bool photosLoaded() const { return _photosLoaded; }
  // The merge candidates without this person.
  std::vector<FaceCluster> mergeCandidates() const;

  // The photos that hold the person's face, outside private folders, by ascending id: read on a
  // worker (a person can be in most of the library), then photosChanged.
  QCoro::Task<void> loadPhotos();
  // Trimmed; stored only when it differs from the present name, which it becomes at once.
  void saveName(const QString& text);
  // Changes asked for on the page are still being written.
  bool writing() const { return _writes.pending(); }
  QCoro::Task<void> merge();
  void hide();

  void requestMerge();

 signals:
  void changed();
  void photosChanged();
  // The page closes itself with this result.
  void finished(zentu::people::PeopleClusterResult result);

 private:
  // The change on the line; `landed` once it is in, the user told when it is refused.
  void _write(const char* what, OrderedLibraryWrites::Write write, std::function<void()> landed);

  DatabaseService& _database;
  OrderedLibraryWrites _writes;
  FaceCluster _cluster;
  std::vector<FaceCluster> _candidates;
  PeopleDialogs _dialogs;
  std::vector<MediaItem> _photos;
  bool _photosLoaded = false;
};

}  // namespace people
}  // namespace zentu
