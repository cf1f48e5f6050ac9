// SPDX-License-Identifier: GPL-3.0-or-later
// Where the folder dialog opens: the folder its caller names, else the user's Pictures folder
// (as the XDG user folders name it) when it exists, else home; never the working folder.

#include "app/widgets/system_folder_picker.h"

#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace zentu::testing {
namespace {

struct StartCase {
  const char* name;
  const char* pictures;  // relative to a temporary home; made as a folder when `isFolder`
  bool exists;
  bool isFolder;
  bool startsInPictures;
};

class FolderPickerStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(FolderPickerStartTest, PicturesWhenItIsAFolderElseHome) {
  const StartCase& c = GetParam();
  QTemporaryDir home;
  const QString name = QString::fromUtf8(c.pictures);
  const QString pictures = name.isEmpty() ? QString() : home.filePath(name);
  if (c.exists && c.isFolder) ASSERT_TRUE(QDir().mkpath(pictures));
  if (c.exists && !c.isFolder) {
    QFile file(pictures);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(folderPickerStart(pictures, home.path()), c.startsInPictures ? pictures : home.path());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderPickerStartTest,
    ::testing::Values(StartCase{"pictures_folder", "Pictures", true, true, true},
                      StartCase{"pictures_folder_of_another_name", "Bilder", true, true, true},
                      StartCase{"pictures_missing", "Pictures", false, false, false},
                      StartCase{"pictures_is_a_file", "Pictures", true, false, false},
                      StartCase{"pictures_unnamed", "", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const QByteArray& value)
      : _name(name), _saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
    qputenv(name, value);
  }
  ~ScopedEnvironment() {
    if (_saved) {
      qputenv(_name, *_saved);
    } else {
      qunsetenv(_name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* _name;
  std::optional<QByteArray> _saved;
};

TEST(UserFolderPickerStart, FollowsTheXdgPicturesFolderWhileItExists) {
  QTemporaryDir home;
  const ScopedEnvironment homeVariable("HOME", home.path().toUtf8());
  const ScopedEnvironment configVariable("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
  ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".config"))));
  QFile userDirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
  ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
  userDirs.write("XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
  userDirs.close();

  EXPECT_EQ(userFolderPickerStart(), home.path());
  ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Fotos"))));
  EXPECT_EQ(userFolderPickerStart(), home.filePath(QStringLiteral("Fotos")));
}

struct DialogCall {
  QString title;
  QString startFolder;
  FolderDialogKind kind = FolderDialogKind::desktop;
};

// A portal that answers as told, counting the questions.
struct ScriptedPortal {
  bool answers = false;
  int asked = 0;
  SystemFolderPicker::PortalProbe probe() {
    return [this]() -> QCoro::Task<bool> {
      ++asked;
      co_return answers;
    };
  }
};

TEST(SystemFolderPicker, OpensAtTheNamedFolderElseAtItsStartFolder) {
  std::vector<DialogCall> calls;
  QString answer = QStringLiteral("/photos/chosen");
  int starts = 0;
  ScriptedPortal portal;
  SystemFolderPicker picker(
      nullptr,
      [&starts] {
        ++starts;
        return QStringLiteral("/home/u/Pictures");
      },
      [&](QWidget*, const QString& title, const QString& start, FolderDialogKind kind) {
        calls.push_back({title, start, kind});
        return answer;
      },
      portal.probe());

  EXPECT_EQ(awaitTask(picker.pickDirectory(QStringLiteral("Choose"), std::nullopt)), QStringLiteral("/photos/chosen"));
  EXPECT_EQ(awaitTask(picker.pickDirectory(QStringLiteral("Choose"), QStringLiteral("/home/u/Desktop"))),
            QStringLiteral("/photos/chosen"));
  answer.clear();  // cancelled
  EXPECT_EQ(awaitTask(picker.pickDirectory(QStringLiteral("Choose"), std::nullopt)), std::nullopt);

  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].title, QStringLiteral("Choose"));
  EXPECT_EQ(calls[0].startFolder, QStringLiteral("/home/u/Pictures"));
  EXPECT_EQ(calls[1].startFolder, QStringLiteral("/home/u/Desktop"));
  EXPECT_EQ(calls[2].startFolder, QStringLiteral("/home/u/Pictures"));
  // Asked at each pick without a named folder, never otherwise.
  EXPECT_EQ(starts, 2);
}

// The desktop's dialog only where its portal answers; else the program's own, which draws where
// the program's window does. The portal is asked at each pick: one started later counts.
TEST(SystemFolderPicker, TheDesktopsDialogOnlyWhereItsPortalAnswers) {
  std::vector<FolderDialogKind> kinds;
  ScriptedPortal portal;
  SystemFolderPicker picker(
      nullptr, [] { return QStringLiteral("/home/u"); },
      [&](QWidget*, const QString&, const QString&, FolderDialogKind kind) {
        kinds.push_back(kind);
        return QString();
      },
      portal.probe());
  awaitTask(picker.pickDirectory(QStringLiteral("Choose"), std::nullopt));
  portal.answers = true;
  awaitTask(picker.pickDirectory(QStringLiteral("Choose"), std::nullopt));
  portal.answers = false;
  awaitTask(picker.pickDirectory(QStringLiteral("Choose"), QStringLiteral("/home/u/Desktop")));
  EXPECT_EQ(kinds, (std::vector<FolderDialogKind>{FolderDialogKind::drawnByProgram, FolderDialogKind::desktop,
                                                  FolderDialogKind::drawnByProgram}));
  EXPECT_EQ(portal.asked, 3);
}

}  // namespace
}  // namespace zentu::testing
