// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/people/people_controllers.h"

#include "app/screens/people/people_texts.h"
#include "app/services/inference/model_load_state.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace zentu::people {
namespace {

// Runs the people screens: the list of people with its face recognition switch, the advanced
// grouping settings and the page of one person. The section keeps copies of the lists, which are
// read off the UI thread, while changes go through one ordered queue of writes; the reload after a
// change is queued behind it, so it reads the changed store. Actions that ask the user are
// coroutines, and since their controller may be gone after a wait, they check a QPointer before
// touching it again. The request methods start these coroutines for callers that do not wait, and
// log what fails.
const QString kPeopleTag = QStringLiteral("people");

// Fire-and-forget: a failure of the store ends the action where it happened and is only logged.
QCoro::Task<void> logged(QString what, QCoro::Task<void> task) {
  // Both parameters are taken by value, so they live in the coroutine's frame after the caller has
  // returned. An exception must end here, since nobody awaits this task to receive it.
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    logError(kPeopleTag, what + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
  } catch (...) {
    logError(kPeopleTag, what + QStringLiteral(" failed"));
  }
}

std::vector<FaceCluster> without(const std::vector<FaceCluster>& people, qint64 id) {
  std::vector<FaceCluster> rest;
  for (const FaceCluster& person : people) {
    // A person without an id is equal to no id, so it stays in the result.
    if (person.id != id) rest.push_back(person);
  }
  return rest;
}

}  // namespace

// ---- FaceClusteringController

FaceClusteringController::FaceClusteringController(Inputs inputs, PeopleDialogs dialogs, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)), _dialogs(std::move(dialogs)), _writes(_inputs.database) {
  // _enabled is this controller's copy of the stored switch. The lists are read only while it is
  // on.
  _enabled = _inputs.database.isFaceClusteringEnabled();
  if (_enabled) reload();
  if (_inputs.faceDataVersion != nullptr) {
    connect(_inputs.faceDataVersion, &CounterNotifier::changed, this, [this] {
      if (_enabled) reload();
    });
  }
  if (_inputs.faceModelLoad != nullptr) {
    // Loading the model changes no list, only what modelFailed() answers, so a redraw is enough
    // and nothing is read.
    connect(_inputs.faceModelLoad, &ModelLoadState::changed, this, &FaceClusteringController::changed);
  }
}

bool FaceClusteringController::modelFailed() const {
  // With no load state given, the model counts as not failed.
  return _inputs.faceModelLoad != nullptr && _inputs.faceModelLoad->hasFailed();
}

std::vector<FaceCluster> FaceClusteringController::namedPeople() const {
  std::vector<FaceCluster> named;
  // Only the main list is used, in its order; people seen once and hidden people are in neither
  // this list nor the unnamed one. The two together hold each person of the main list once.
  std::copy_if(_main.begin(), _main.end(), std::back_inserter(named), isNamed);
  return named;
}

std::vector<FaceCluster> FaceClusteringController::unnamedPeople() const {
  std::vector<FaceCluster> unnamed;
  std::copy_if(_main.begin(), _main.end(), std::back_inserter(unnamed),
               [](const FaceCluster& person) { return !isNamed(person); });
  return unnamed;
}

// Merge targets come from the main list only, so a person seen once can be merged into one of them
// but is not offered as a target.
std::vector<FaceCluster> FaceClusteringController::candidatesFor(qint64 id) const { return without(_main, id); }

// Reads the three lists off the UI thread and puts them in place together. Each call takes the
// next number from _reads, and an answer counts only if its number is still the latest: if
// readings 4 and 5 overlap, 4 is dropped whenever it lands, and the older lists cannot replace the
// newer ones.
void FaceClusteringController::reload() {
  struct Lists {
    std::vector<FaceCluster> main;
    std::vector<FaceCluster> seenOnce;
    std::vector<FaceCluster> hidden;
  };
  ++_readsInFlight;
  // The lambda captures nothing on purpose. A coroutine lambda's captures die with the lambda
  // object, here at the end of this statement, while its parameters are copied into the
  // coroutine's frame and last through the wait.
  [](QPointer<FaceClusteringController> self, quint64 read) -> QCoro::Task<void> {
    std::optional<Lists> lists;
    try {
      Lists answer = co_await useLibraryOffThread(
          self->_inputs.database,
          [](DatabaseService& store) {
            // The main list is the people found, which the Settings tile and Home's insights count too.
            FaceClusterOptions seenOnceOnly = kFoundPeople;
            seenOnceOnly.seenOnce = true;
            return Lists{store.getAllFaceClusters(kFoundPeople), store.getAllFaceClusters(seenOnceOnly),
                         store.getAllFaceClusters({.minPhotos = 1, .hidden = true, .part = LibraryPart::publicPart})};
          },
          OffThreadLibrary{.priority = kPromptWorkPriority});
      lists = std::move(answer);
    } catch (const std::exception& error) {
      // After a failure the optional stays empty, so the lists shown before are kept.
      logError(QStringLiteral("people"), QStringLiteral("the people were not read: ") + QString::fromUtf8(error.what()));
    }
    if (!self) co_return;
    --self->_readsInFlight;
    // Face recognition turned off meanwhile emptied the lists; a later reading holds newer ones.
    if (!lists || !self->_enabled || self->_reads != read) {
      // The lists are unchanged, but reading() may just have become false, and views must hear of
      // that. While another reading runs, its own end will tell them.
      if (!self->reading()) emit self->changed();
      co_return;
    }
    self->_main = std::move(lists->main);
    self->_seenOnce = std::move(lists->seenOnce);
    self->_hidden = std::move(lists->hidden);
    self->_listsRead = true;
    emit self->changed();
  }(this, ++_reads);
}

// Turning on shows at once and is taken back if the write is refused. Turning off deletes the
// stored face data, so it asks first and changes nothing until the user agrees.
QCoro::Task<void> FaceClusteringController::setEnabled(bool on) {
  if (on == _enabled) co_return;
  QPointer<FaceClusteringController> guard(this);
  if (on) {
    _enabled = true;
    emit changed();
    // The face work reads the stored switch: it starts once the switch is written.
    _writes.write([](DatabaseService& store) { store.setFaceClusteringEnabled(true); },
                  [guard](std::exception_ptr refusal) {
                    if (!guard) return;
                    if (refusal) {
                      guard->_refused("face recognition switch", refusal);
                      // The switch was shown as on before the write, so a refusal has to put it
                      // back.
                      guard->_enabled = false;
                      emit guard->changed();
                    } else if (guard->_inputs.ensureFaceModelsAndDrain) {
                      guard->_inputs.ensureFaceModelsAndDrain();
                    }
                  });
    _writes.afterWrites([guard] {
      // The switch is looked at again when this runs, as it may have gone off since, through a
      // refusal or by the user.
      if (guard && guard->_enabled) guard->reload();
    });
    co_return;
  }
  const bool confirmed = co_await _dialogs.confirm(ConfirmRequest{QStringLiteral("peopleTurnOffDialog"), kTurnOffTitle,
                                                                  kTurnOffText, kCancelText, kTurnOffButton});
  if (!guard) co_return;
  if (!confirmed) {
    emit changed();  // the switch goes back to on
    co_return;
  }
  // The switch goes off before the lists are emptied, so a reading still under way finds it off
  // when it lands and does not fill them again.
  _enabled = false;
  _main.clear();
  _seenOnce.clear();
  _hidden.clear();
  _hiddenExpanded = false;
  emit changed();
  // Every item's face mark is cleared: seconds at a million items.
  _writes.write(
      [](DatabaseService& store) {
        // Both steps are in one write, so no other write of this queue comes between the deletion
        // and the switch.
        store.deleteAllFaceData();
        store.setFaceClusteringEnabled(false);
      },
      [guard](std::exception_ptr refusal) {
        if (!guard || !refusal) return;
        guard->_refused("face recognition switch", refusal);
        // reload() drops its answer while the switch is off, so the switch goes back on first; the
        // reading then refills the lists emptied above.
        guard->_enabled = true;
        guard->reload();
      });
}

void FaceClusteringController::_refused(const char* what, std::exception_ptr refusal) {
  logError(kPeopleTag, QString::fromLatin1(what) + QStringLiteral(" was not written: ") + errorText(refusal));
  // The log gets the reason, the user only a short notice. The dialog functions may be unset,
  // hence the test before the call.
  if (_dialogs.showNotice) _dialogs.showNotice(kNotSavedText, kNoticeMs);
}

// The common path of the changes to a person: it queues the write, then a reload behind it. The
// pointer `what` is kept until the write has been answered, so pass a string literal, not a
// temporary string's data.
void FaceClusteringController::_change(const char* what, OrderedLibraryWrites::Write write) {
  QPointer<FaceClusteringController> guard(this);
  _writes.write(std::move(write), [guard, what](std::exception_ptr refusal) {
    if (guard && refusal) guard->_refused(what, refusal);
  });
  _afterChange();
}

// Reloads and tells the rest of the app once the writes queued so far are through. openPerson()
// uses it without a write of its own, because the person's page puts its writes into the same
// queue.
void FaceClusteringController::_afterChange() {
  QPointer<FaceClusteringController> guard(this);
  _writes.afterWrites([guard] {
    if (!guard) return;
    guard->reload();
    if (guard->_inputs.onLibraryChanged) guard->_inputs.onLibraryChanged();
  });
}

void FaceClusteringController::rename(qint64 id, const QString& text) {
  const std::optional<QString> name = trimmedName(text);
  // Shown at once: the row's field no longer differs from its person, so leaving it again is no
  // second rename.
  for (auto* list : {&_main, &_seenOnce, &_hidden}) {
    // The id alone does not say which list holds the person, so all three are searched.
    for (FaceCluster& person : *list) {
      if (person.id == id) person.name = name;
    }
  }
  // Drawn on the next turn: a rename comes from the row's own key or focus handling.
  QMetaObject::invokeMethod(this, &FaceClusteringController::changed, Qt::QueuedConnection);
  _change("rename", [id, name](DatabaseService& store) { store.updateFaceClusterName(id, name); });
}

void FaceClusteringController::hide(qint64 id) {
  // Unlike a rename, this leaves the lists alone: the person moves to the hidden ones when the
  // reload after the write lands.
  _change("hide", [id](DatabaseService& store) { store.setFaceClusterHidden(id, true); });
}

void FaceClusteringController::restore(qint64 id) {
  _change("restore", [id](DatabaseService& store) { store.setFaceClusterHidden(id, false); });
}

// Merges this row's person into one the user picks: `person` is the source and the picked one the
// target. The person is taken by value because the row it came from may be redrawn or gone while
// the dialogs are open.
QCoro::Task<void> FaceClusteringController::mergeFromRow(FaceCluster person) {
  if (!person.id) co_return;
  std::vector<FaceCluster> candidates = candidatesFor(*person.id);
  // Without anyone to merge with, a notice takes the place of an empty picker.
  if (candidates.empty()) {
    if (_dialogs.showNotice) _dialogs.showNotice(kNothingToMergeText, kNoticeMs);
    co_return;
  }
  QPointer<FaceClusteringController> guard(this);
  const std::optional<FaceCluster> target = co_await _dialogs.pickMergeTarget(person, std::move(candidates));
  // None here means the picker was closed without a choice.
  if (!guard || !target || !target->id) co_return;
  const bool confirmed = co_await _dialogs.confirm(ConfirmRequest{
      QStringLiteral("peopleMergeDialog"), kMergeTitle, mergeConfirmText(person, *target), kCancelText, kMergeButton});
  if (!guard || !confirmed) co_return;
  _change("merge", [target = *target->id, source = *person.id](DatabaseService& store) {
    store.mergeFaceClusters(target, source);
  });
}

// Puts the person the others are merged into first: the named one with the most photos, or simply
// the one with the most photos if nobody is named. For A (unnamed, 50 photos), B (named, 20) and C
// (named, 5), sorting gives A, B, C and the rotation B, A, C.
std::vector<FaceCluster> FaceClusteringController::combineOrder(std::vector<FaceCluster> people) {
  // Stable: among equal counts the person listed first comes first, and so becomes the target
  // when neither or both are named.
  std::stable_sort(people.begin(), people.end(),
                   [](const FaceCluster& a, const FaceCluster& b) { return a.photoCount > b.photoCount; });
  const auto named = std::find_if(people.begin(), people.end(), isNamed);
  // A rotation moves only the named person to the front and keeps the order of those it passes; a
  // swap would not.
  if (named != people.end()) std::rotate(people.begin(), named, named + 1);
  return people;
}

QCoro::Task<void> FaceClusteringController::combine() {
  std::vector<FaceCluster> chosen;
  // The ticked ids are looked up in the current lists, so an id that a reload has removed since it
  // was ticked drops out. Hidden people are not searched.
  for (const auto* list : {&_main, &_seenOnce}) {
    for (const FaceCluster& person : *list) {
      if (person.id && _selected.contains(*person.id)) chosen.push_back(person);
    }
  }
  // Counted after the lookup: two ticks of which one is gone are not enough, and nothing is asked.
  if (chosen.size() < 2) co_return;
  chosen = combineOrder(std::move(chosen));
  // A copy, so the question and the write below speak of the same target even if the lists are
  // reloaded while the dialog is open.
  const FaceCluster target = chosen.front();
  QPointer<FaceClusteringController> guard(this);
  const bool confirmed = co_await _dialogs.confirm(
      ConfirmRequest{QStringLiteral("peopleCombineDialog"), combineTitle(static_cast<qint64>(chosen.size())),
                     combineText(target), kCancelText, kCombineButton});
  if (!guard || !confirmed) co_return;
  std::vector<qint64> sources;
  // Starts at 1 because the front is the target. Each id can be read without a check, as only
  // people with one were chosen.
  for (size_t i = 1; i < chosen.size(); ++i) sources.push_back(*chosen[i].id);
  // The selection ends only after the user agreed; a cancel leaves the ticks as they were.
  _selecting = false;
  _selected.clear();
  emit changed();
  // All the merges are one write, so they are followed by one reload and not by one for each
  // source.
  _change("combine", [target = *target.id, sources = std::move(sources)](DatabaseService& store) {
    for (const qint64 source : sources) store.mergeFaceClusters(target, source);
  });
}

QCoro::Task<void> FaceClusteringController::openPerson(FaceCluster person) {
  if (!person.id || !_dialogs.openPerson) co_return;
  QPointer<FaceClusteringController> guard(this);
  // The page gets this controller's queue, so its changes and the section's land in the order they
  // were made.
  const std::optional<PeopleClusterResult> result =
      co_await _dialogs.openPerson(person, candidatesFor(*person.id), _writes);
  if (!guard) co_return;
  // Done whatever the result says: a rename on the page does not close it and is not reported in
  // the result.
  _afterChange();
  if (!result) co_return;
  if (result->merged) {
    if (_dialogs.showNotice) _dialogs.showNotice(kMergedText, kNoticeMs);
  } else if (result->hidden && _dialogs.showActionNotice) {
    const qint64 id = *person.id;
    // The user may press Undo long after this coroutine has ended, so the action holds the id by
    // value and checks that the controller still exists.
    _dialogs.showActionNotice(kHiddenText, kUndoText, [guard, id] {
      if (guard) guard->restore(id);
    });
  }
}

void FaceClusteringController::toggleSeenOnce() {
  // Folding is a matter of display: the lists are in memory already and nothing is read or stored.
  _seenOnceExpanded = !_seenOnceExpanded;
  emit changed();
}

void FaceClusteringController::toggleHidden() {
  _hiddenExpanded = !_hiddenExpanded;
  emit changed();
}

void FaceClusteringController::startSelecting() {
  // Ticks are not cleared here, because both ways out of selecting, combining and cancelling,
  // clear them.
  _selecting = true;
  emit changed();
}

void FaceClusteringController::cancelSelecting() {
  _selecting = false;
  _selected.clear();
  emit changed();
}

void FaceClusteringController::toggleSelected(qint64 id) {
  // erase() returns how many ids it removed: 0 means the person was not ticked, so it is ticked
  // now.
  if (!_selected.erase(id)) _selected.insert(id);
  emit changed();
}

void FaceClusteringController::_start(const char* what, QCoro::Task<void> task) {
  // Dropping the handle does not stop a QCoro task: it runs on by itself, and logged() is where
  // its failure ends.
  auto running = logged(QString::fromLatin1(what), std::move(task));
  (void)running;
}

void FaceClusteringController::requestSetEnabled(bool on) { _start("face recognition switch", setEnabled(on)); }
void FaceClusteringController::requestMerge(const FaceCluster& person) { _start("merge", mergeFromRow(person)); }
void FaceClusteringController::requestCombine() { _start("combine", combine()); }
void FaceClusteringController::requestOpen(const FaceCluster& person) { _start("person page", openPerson(person)); }

// ---- AdvancedGroupingController

AdvancedGroupingController::AdvancedGroupingController(Inputs inputs, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)), _writes(_inputs.writes) {
  // Both settings are read here directly. The stored threshold is turned into the number of a
  // stop, which is what the controller works with from then on.
  _acknowledged = _inputs.database.getFaceClusteringAdvancedAcknowledged();
  _stop = stopForThreshold(_inputs.database.getFaceClusteringThreshold());
}

// Closes an open section at once. Opening asks for the warning to be acknowledged if it has not
// been, then waits for the pending writes before anything shows.
QCoro::Task<void> AdvancedGroupingController::tapHeader() {
  if (_expanded) {
    _expanded = false;
    emit changed();
    co_return;
  }
  QPointer<AdvancedGroupingController> guard(this);
  if (!_acknowledged) {
    const bool understood = co_await _inputs.confirm(ConfirmRequest{
        QStringLiteral("peopleGroupingWarning"), kWarningTitle, warningText(), kCancelText, kUnderstandButton});
    if (!guard || !understood) co_return;
    // Set before the write lands, so the next opening does not ask again. A refused write is only
    // logged; the stored answer then stays as it was for the next controller that reads it.
    _acknowledged = true;
    _writes.write([](DatabaseService& store) { store.setFaceClusteringAdvancedAcknowledged(); },
                  [](std::exception_ptr refusal) {
                    if (refusal) logError(QStringLiteral("settings"), QStringLiteral("the warning's answer was not written: ") + errorText(refusal));
                  });
  }
  // A setting's one row: read on the UI thread, once the stops still being written are in.
  _writes.afterWrites([guard] {
    if (!guard) return;
    const double threshold = guard->_inputs.database.getFaceClusteringThreshold();
    // The stop is set before the section expands, so the slider appears at the stored value and
    // does not jump.
    guard->_stop = stopForThreshold(threshold);
    logInfo(QStringLiteral("advanced face clustering"), persistedThresholdLine(threshold, guard->_stop));
    guard->_expanded = true;
    emit guard->changed();
  });
}

void AdvancedGroupingController::setSliderValue(double value) {
  // The slider's value is snapped to a stop, and that stop's own threshold is stored rather than
  // the raw value. No regrouping starts here; that takes a call of regroup().
  _stop = stopForSliderValue(value);
  // The message of the last action speaks of the earlier setting, so it goes.
  _status.reset();
  _writes.write([threshold = kStops.at(_stop).threshold](DatabaseService& store) {
    store.setFaceClusteringThreshold(threshold);
  }, [](std::exception_ptr refusal) {
    if (refusal) logError(QStringLiteral("settings"), QStringLiteral("the grouping stop was not written: ") + errorText(refusal));
  });
  emit changed();
}

QCoro::Task<void> AdvancedGroupingController::regroup() {
  // The flag is set before the wait, so a second press during a running regroup does nothing.
  if (_regrouping || !_inputs.regroup) co_return;
  _regrouping = true;
  _status.reset();
  emit changed();
  QPointer<AdvancedGroupingController> guard(this);
  try {
    const RegroupCounts counts = co_await _inputs.regroup();
    if (!guard) co_return;
    _status = regroupStatus(counts.groups, counts.faces, counts.namedKept);
    // The rest of the app is told and the section read again only after a success; a failure
    // leaves only its message.
    if (_inputs.onLibraryChanged) _inputs.onLibraryChanged();
    if (_inputs.reloadSection) _inputs.reloadSection();
  } catch (const std::exception& error) {
    if (!guard) co_return;
    logError(QStringLiteral("settings"), QStringLiteral("re-group failed: ") + QString::fromUtf8(error.what()));
    _status = kRegroupFailed;
  }
  // The callbacks above run code from outside, which may have closed the section, so its existence
  // is checked once more.
  if (!guard) co_return;
  _regrouping = false;
  emit changed();
}

QCoro::Task<void> AdvancedGroupingController::clearNames() {
  // Not started beside a running regroup or another clearing, since they share the status line.
  if (_clearing || _regrouping) co_return;
  QPointer<AdvancedGroupingController> guard(this);
  const bool confirmed = co_await _inputs.confirm(ConfirmRequest{QStringLiteral("peopleClearNamesDialog"), kClearTitle,
                                                                 clearText(), kCancelText, kClearNamesButton});
  if (!guard || !confirmed) co_return;
  _clearing = true;
  _status.reset();
  emit changed();
  // The count is filled in by the write and read by its answer, both after this function may have
  // returned, so the two lambdas share ownership of it.
  auto cleared = std::make_shared<qint64>(0);
  _writes.write([cleared](DatabaseService& store) { *cleared = store.clearAllFaceClusterNames(); },
                [guard, cleared](std::exception_ptr refusal) {
                  if (!guard) return;
                  if (refusal) {
                    logError(QStringLiteral("settings"), QStringLiteral("clear names failed: ") + errorText(refusal));
                    guard->_status = kClearFailed;
                  } else {
                    guard->_status = clearStatus(*cleared);
                    if (guard->_inputs.onLibraryChanged) guard->_inputs.onLibraryChanged();
                    if (guard->_inputs.reloadSection) guard->_inputs.reloadSection();
                  }
                  // Reached after success and refusal alike, so the button does not stay blocked;
                  // the one signal then shows the flag and the message together.
                  guard->_clearing = false;
                  emit guard->changed();
                });
}

void AdvancedGroupingController::_start(const char* what, QCoro::Task<void> task) {
  auto running = logged(QString::fromLatin1(what), std::move(task));
  (void)running;
}

void AdvancedGroupingController::requestTapHeader() { _start("advanced header", tapHeader()); }
void AdvancedGroupingController::requestRegroup() { _start("re-group", regroup()); }
void AdvancedGroupingController::requestClearNames() { _start("clear names", clearNames()); }

// ---- PersonPageController

PersonPageController::PersonPageController(DatabaseService& database, const OrderedLibraryWrites& writes,
                                           FaceCluster person, std::vector<FaceCluster> candidates,
                                           PeopleDialogs dialogs, QObject* parent)
    : QObject(parent),
      _database(database),
      _writes(writes),
      _cluster(std::move(person)),
      _candidates(std::move(candidates)),
      _dialogs(std::move(dialogs)) {}

std::vector<FaceCluster> PersonPageController::mergeCandidates() const {
  // The candidates are those handed over when the page was opened and are not read again. The
  // person itself is taken out, as nobody can be merged into themselves.
  return _cluster.id ? without(_candidates, *_cluster.id) : _candidates;
}

QCoro::Task<void> PersonPageController::loadPhotos() {
  if (!_cluster.id) co_return;
  QPointer<PersonPageController> self(this);
  std::vector<MediaItem> items = co_await useLibraryOffThread(
      _database,
      [cluster = *_cluster.id](DatabaseService& store) {
        // Only the public photos of the person are asked for, and their sorting is done off the UI
        // thread too.
        std::vector<MediaItem> read = store.getMediaByIds(store.getPublicMediaIdsForCluster(cluster));
        // Sorting by id gives the page a fixed order; an item without an id counts as 0 and comes
        // first.
        std::sort(read.begin(), read.end(),
                  [](const MediaItem& a, const MediaItem& b) { return a.id.value_or(0) < b.id.value_or(0); });
        return read;
      },
      OffThreadLibrary{.priority = kPromptWorkPriority});
  if (!self) co_return;
  _photos = std::move(items);
  // Tells "not read yet" from "no photos". If the reading throws, it stays false and the exception
  // goes to the caller.
  _photosLoaded = true;
  emit photosChanged();
}

void PersonPageController::saveName(const QString& text) {
  if (!_cluster.id) return;
  const std::optional<QString> name = trimmedName(text);
  // An unnamed person counts as having no name at all, so leaving a blank field blank is no change
  // and writes nothing.
  const std::optional<QString> present = isNamed(_cluster) ? _cluster.name : std::nullopt;
  if (name == present) return;
  // Set before the write lands, so a second call with the same text, as when the field loses the
  // focus after Enter, ends at the comparison above.
  _cluster.name = name;
  _write("rename", [id = *_cluster.id, name](DatabaseService& store) { store.updateFaceClusterName(id, name); }, {});
  emit changed();
}

// Queues a change of this page; `landed` runs only if the write went through, and may be empty.
// There is no reload here, since openPerson() queues one once the page has closed. As in
// _change(), `what` must be a string literal.
void PersonPageController::_write(const char* what, OrderedLibraryWrites::Write write, std::function<void()> landed) {
  QPointer<PersonPageController> guard(this);
  _writes.write(std::move(write), [guard, what, landed = std::move(landed)](std::exception_ptr refusal) {
    if (!guard) return;
    if (refusal) {
      logError(kPeopleTag, QString::fromLatin1(what) + QStringLiteral(" was not written: ") + errorText(refusal));
      if (guard->_dialogs.showNotice) guard->_dialogs.showNotice(kNotSavedText, kNoticeMs);
    } else if (landed) {
      landed();
    }
  });
}

QCoro::Task<void> PersonPageController::merge() {
  if (!_cluster.id) co_return;
  QPointer<PersonPageController> guard(this);
  // The person of this page is the source and goes into the one picked, so afterwards there is
  // nothing left for the page to show.
  const std::optional<FaceCluster> target = co_await _dialogs.pickMergeTarget(_cluster, mergeCandidates());
  if (!guard || !target || !target->id) co_return;
  const bool confirmed = co_await _dialogs.confirm(ConfirmRequest{
      QStringLiteral("peopleMergeDialog"), kMergeTitle, mergeConfirmText(_cluster, *target), kCancelText, kMergeButton});
  if (!guard || !confirmed) co_return;
  // The page closes once the merge has landed: a refused one leaves it open, and says so.
  _write("merge", [target = *target->id, source = *_cluster.id](DatabaseService& store) {
    store.mergeFaceClusters(target, source);
  }, [guard] { emit guard->finished(PeopleClusterResult{.hidden = false, .merged = true}); });
}

// Asks nothing first, because the section offers an Undo once the page has closed.
void PersonPageController::hide() {
  if (!_cluster.id) return;
  QPointer<PersonPageController> guard(this);
  _write("hide", [id = *_cluster.id](DatabaseService& store) { store.setFaceClusterHidden(id, true); },
         [guard] { emit guard->finished(PeopleClusterResult{.hidden = true, .merged = false}); });
}

void PersonPageController::requestMerge() {
  // Started and left to run, like the section's own requests, with failures going to the log.
  auto running = logged(QStringLiteral("merge"), merge());
  (void)running;
}

}  // namespace zentu::people
