// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a file through the desktop's opener: its exit status is the answer, so a desktop with
// no application for the file is told apart from one that opened it. The opener here is a
// script standing in for xdg-open.

#include "app/platform/system_shell.h"
#include "support/await_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

struct OpenerCase {
  const char* name;
  int exitCode;  // xdg-open: 0 opened, 3 no tool or method for the file, 4 the opening failed
  bool opened;
};

class DesktopOpenTest : public ::testing::TestWithParam<OpenerCase> {};

TEST_P(DesktopOpenTest, TheOpenersExitStatusIsTheAnswer) {
  QTemporaryDir folder;
  const QString opener = folder.filePath(QStringLiteral("xdg-open"));
  const QString record = folder.filePath(QStringLiteral("asked"));
  QFile script(opener);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  const QString body = QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n").arg(record);
  script.write(body.arg(GetParam().exitCode).toUtf8());
  script.close();
  ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  DesktopSystemShell shell(opener);
  const QString video = folder.filePath(QStringLiteral("a clip $HOME.mp4"));
  EXPECT_EQ(awaitTask(shell.openFile(video)), GetParam().opened);
  QFile asked(record);
  ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(asked.readAll()), video);
}

INSTANTIATE_TEST_SUITE_P(Exits, DesktopOpenTest,
                         ::testing::Values(OpenerCase{"opened", 0, true}, OpenerCase{"no_method", 3, false},
                                           OpenerCase{"no_application", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopOpen, AnOpenerThatCannotStartOpensNothing) {
  QTemporaryDir folder;
  DesktopSystemShell shell(folder.filePath(QStringLiteral("missing-opener")));
  EXPECT_FALSE(awaitTask(shell.openFile(folder.filePath(QStringLiteral("clip.mp4")))));
}

// Several files shown at once open one file manager window per folder, not one per file.
TEST(RevealFiles, OneWindowPerFolderWithItsFirstFile) {
  class Recorder final : public SystemShell {
   public:
    QCoro::Task<bool> openFile(QString) override { co_return true; }
    void revealFile(const QString& path) override { revealed << path; }
    QStringList revealed;
  } shell;
  revealFiles(shell, {QStringLiteral("/a/1.jpg"), QStringLiteral("/b/2.jpg"), QStringLiteral("/a/3.jpg"),
                      QStringLiteral("/a/x/4.jpg")});
  EXPECT_EQ(shell.revealed, (QStringList{QStringLiteral("/a/1.jpg"), QStringLiteral("/b/2.jpg"), QStringLiteral("/a/x/4.jpg")}));
  revealFiles(shell, {});
  EXPECT_EQ(shell.revealed.size(), 3);
}

}  // namespace
}  // namespace zentu::testing
