// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The people pages of Settings: the People entry tile of the Settings column, the People page
// (face recognition switch, people lists, advanced face grouping), a person's page with their
// photos, the person rows and the merge picker. Thin widgets over people_controllers.h.

#include "app/screens/people/people_controllers.h"
#include "app/widgets/notice_sink.h"

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace zentu {

class CounterNotifier;
class DatabaseService;
class PhotoGridView;
class RecentsModel;
class ThumbnailCache;
class FaceCropCache;
class SystemShell;
class ToggleSwitch;

namespace people {

class CachedFaceCircle;
class RecycledRows;

// Shows a full page over the screen; the page closes by deleting itself.
using PushPage = std::function<void(QWidget* page)>;

// Everything the People page and what it opens need.
struct PeopleInputs {
  DatabaseService& database;
  CounterNotifier* faceDataVersion = nullptr;
  std::function<void()> ensureFaceModelsAndDrain;
  std::function<void()> onLibraryChanged;
  // Whether the face models failed to load at their last start; null: never said.
  const ModelLoadState* faceModelLoad = nullptr;
  // A full re-grouping with the stored threshold; empty: the re-group button stays disabled.
  RunRegroup regroup;
  // Opens a photo of the person page; null: tapping a photo does nothing.
  SystemShell* systemShell = nullptr;
  TimedNoticeSink showNotice;
  PushPage pushPage;
};

// ---- dialogs

QCoro::Task<bool> showPeopleConfirm(QWidget* caller, ConfirmRequest request);
// The merge picker: the chosen candidate, none when closed without a choice.
QCoro::Task<std::optional<FaceCluster>> showMergePicker(QWidget* caller, DatabaseService& database,
                                                        FaceCluster source, std::vector<FaceCluster> candidates);

class MergePickerDialog final : public QDialog {
  Q_OBJECT

 public:
  MergePickerDialog(DatabaseService& database, const FaceCluster& source, const std::vector<FaceCluster>& candidates,
                    QWidget* parent = nullptr);
  const std::optional<FaceCluster>& chosen() const { return _chosen; }
  void choose(const FaceCluster& person);

 private:
  std::optional<FaceCluster> _chosen;
  // The faces of the candidates in view.
  FaceCropCache* _faces;
};

// ---- a person row

class PersonRow final : public QFrame {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const QString& text)> onRename;
    std::function<void()> onHide;     // main list and "Seen once"
    std::function<void()> onRestore;  // "Hidden"
    std::function<void()> onMerge;    // main list and "Seen once"
    std::function<void()> onOpen;
    std::function<void()> onToggleSelected;  // while selecting
  };

  // `faces` (the list's crops) must outlive the row.
  PersonRow(FaceCropCache& faces, const FaceCluster& person, QWidget* parent = nullptr);
  ~PersonRow() override;

  // A new value after a reload: the name field follows it unless it has the focus.
  void setPerson(const FaceCluster& person);
  // Renames the person when the field holds a name not yet stored (typed, and the field never
  // left): the page calls it when the user leaves.
  void commitName();
  // The field has the focus or holds a name not yet stored: the row must stay with its person.
  bool editing() const;
  void setActions(Actions actions);
  // Selection mode: a checkbox in front, and a tap anywhere toggles the selection.
  void setSelection(bool selecting, bool selected);
  const FaceCluster& person() const { return _person; }
  QLineEdit* nameField() const { return _name; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void _tap();

  FaceCluster _person;
  Actions _actions;
  bool _selecting = false;
  QCheckBox* _check;
  CachedFaceCircle* _face;
  QLineEdit* _name;
  QLabel* _count;
  QToolButton* _menu;
  QToolButton* _restore;
};

// ---- the entry tile of the Settings column

class PeopleEntryTile final : public QWidget {
  Q_OBJECT

 public:
  explicit PeopleEntryTile(PeopleInputs inputs, QWidget* parent = nullptr);

  // Reads the setting and, when on, counts the people on a worker (a walk of every group of faces
  // on a large library); the last count shows meanwhile, and a count overtaken by a later one is
  // dropped.
  void refresh();
  bool enabled() const { return _enabled; }
  qint64 peopleCount() const { return _count; }
  QString subtitle() const;
  // Opens the People page; the tile refreshes when it closes.
  void open();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  PeopleInputs _inputs;
  bool _enabled = false;
  qint64 _count = 0;
  quint64 _counts = 0;  // the counts started
  QLabel* _subtitle;
};

// ---- the People page

class AdvancedGroupingSection final : public QWidget {
  Q_OBJECT

 public:
  AdvancedGroupingSection(AdvancedGroupingController& controller, QWidget* parent = nullptr);
  void render();

 private:
  AdvancedGroupingController& _controller;
  QToolButton* _header;
  QWidget* _body;
  QSlider* _slider;
  QLabel* _stopLabel;
  QPushButton* _regroup;
  QPushButton* _clear;
  QLabel* _status;
};

class FaceClusteringSection final : public QWidget {
  Q_OBJECT

 public:
  FaceClusteringSection(const PeopleInputs& inputs, PeopleDialogs dialogs, QWidget* parent = nullptr);

  FaceClusteringController& controller() { return *_controller; }
  AdvancedGroupingController& advanced() { return *_advanced; }
  // The rows made now, by person id: the people in view (and near it) of the lists open.
  PersonRow* row(qint64 id) const;
  // Scrolls the page to the person's row and returns it; null when no open list holds the person.
  PersonRow* reveal(qint64 id);
  void render();
  // Stores the names typed into rows and not yet stored.
  void commitNameEdits();
  // The bar with the count of the people selected and what can be done with them, shown while
  // selecting; the page places it under its scrolling list, where it stays in sight.
  QWidget* selectionBar() const { return _selectionBar; }

 private:
  // The people of one list and the column that shows them.
  struct Group {
    std::vector<FaceCluster> people;
    bool hidden = false;
    RecycledRows* rows = nullptr;
  };

  PersonRow* _rowFor(const FaceCluster& person, bool hiddenGroup);
  void _releaseRow(QWidget* row);
  QWidget* _divider();

  FaceCropCache* _faces;
  FaceClusteringController* _controller;
  AdvancedGroupingController* _advanced;
  ToggleSwitch* _switch;
  QVBoxLayout* _body;
  AdvancedGroupingSection* _advancedSection;
  QWidget* _selectionBar;
  QLabel* _selectedCount;
  QPushButton* _combine;
  std::map<qint64, QPointer<PersonRow>> _rows;
  // The rows of the last render while the lists are made again: a person keeps their row.
  std::map<qint64, QPointer<PersonRow>> _previous;
  // Rows out of view, hidden, to be given to people scrolled to.
  std::vector<QPointer<PersonRow>> _spare;
  std::vector<std::shared_ptr<Group>> _groups;
  // While names are committed: a render asked for waits for the next turn.
  bool _holdRender = false;
  bool _renderHeld = false;
};

// A notice with one action at the bottom of the People page; it stays until closed or used.
class ActionNotice final : public QFrame {
  Q_OBJECT

 public:
  explicit ActionNotice(QWidget* parent = nullptr);
  void show(const QString& text, const QString& action, std::function<void()> onAction);
  QString text() const;

 private:
  QLabel* _text;
  QPushButton* _action;
  std::function<void()> _onAction;
};

class PeopleSettingsPage final : public QWidget {
  Q_OBJECT

 public:
  explicit PeopleSettingsPage(PeopleInputs inputs, QWidget* parent = nullptr);

  FaceClusteringSection& section() { return *_section; }
  ActionNotice& actionNotice() { return *_notice; }
  // The dialogs of this page, over its window.
  PeopleDialogs dialogs();

 protected:
  // Leaving the page other than by Back (the rail, another page over it, the window closing)
  // hides it: a name typed and not yet stored is stored then.
  void hideEvent(QHideEvent* event) override;

 private:
  PeopleInputs _inputs;
  FaceClusteringSection* _section;
  ActionNotice* _notice;
};

// ---- a person's page

class PersonPage final : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    DatabaseService& database;
    // The line of the list the page was opened from: its changes land before the list reads again.
    const OrderedLibraryWrites& writes;
    // Opens a photo; null: tapping a photo does nothing.
    SystemShell* systemShell = nullptr;
    // Says that a change was not stored.
    TimedNoticeSink showNotice;
  };

  PersonPage(const Inputs& inputs, const FaceCluster& person, std::vector<FaceCluster> candidates,
             QWidget* parent = nullptr);
  ~PersonPage() override;

  PersonPageController& controller() { return *_controller; }
  QLineEdit* nameField() const { return _name; }
  // Closes the page without a result, as the back button does; a name typed and not yet stored
  // is stored first.
  void goBack();
  PhotoGridView& photoGrid() const { return *_grid; }

 signals:
  // Once, when the page closes; none when it was left by going back.
  void closed(std::optional<zentu::people::PeopleClusterResult> result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Leaving the page by the rail or by closing the window hides it: the typed name is stored.
  void hideEvent(QHideEvent* event) override;

 private:
  // Stores the name in the field unless it is stored already or the page has closed.
  void _commitName();
  void _close(std::optional<PeopleClusterResult> result);
  void _renderPhotos();
  void _showPhotoMenu(const QModelIndex& index, const QPoint& globalPos);

  DatabaseService& _database;
  SystemShell* _systemShell;
  PersonPageController* _controller;
  QLineEdit* _name;
  QToolButton* _menu;
  // The page's own: its thumbnails are decoded on its workers and dropped with it.
  std::unique_ptr<ThumbnailCache> _thumbnails;
  RecentsModel* _photos;
  PhotoGridView* _grid;
  QLabel* _count;
  QLabel* _none;
  bool _closed = false;
};

// Pushes a person page and waits for it to close.
QCoro::Task<std::optional<PeopleClusterResult>> showPersonPage(const PushPage& push, PersonPage::Inputs inputs,
                                                               FaceCluster person, std::vector<FaceCluster> candidates);

}  // namespace people
}  // namespace zentu
