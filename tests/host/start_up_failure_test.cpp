// SPDX-License-Identifier: GPL-3.0-or-later
// The real program against libraries it cannot use: it ends with exit code 1 and an error line
// that names the library file, never with a crash, and leaves the file as it was.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "support/program_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

namespace zentu::testing {
namespace {

// Root may write whatever a mode says, so as root the program runs as "nobody" over files that
// belong to nobody: a read-only library is then read-only for it too.
constexpr uid_t kOrdinaryUser = 65534;

using Home = ProgramHome;

void giveToOrdinaryUser(const QString& folder) {
  ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), kOrdinaryUser, kOrdinaryUser), 0);
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOrdinaryUser, kOrdinaryUser), 0);
  }
}

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

void execSql(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// A library of this build with a few thousand items, cut in the middle as by a copy that broke off.
void writeTruncatedLibrary(const QString& path) {
  {
    ManualClock clock;
    auto db = DatabaseService::_openAtSync(path, clock);
    db->runInTransaction([&] {
      for (int i = 0; i < 3000; ++i) {
        MediaItem item;
        item.filePath = QStringLiteral("/photos/holiday/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        item.fileHash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
        item.mediaType = QStringLiteral("image");
        item.indexedAt = 1'700'000'000 + i;
        db->insertMedia(item);
      }
    });
  }
  QFile file(path);
  ASSERT_GT(file.size(), 200'000);
  ASSERT_TRUE(file.resize(file.size() / 2));
}

struct BadLibrary {
  const char* name;
  std::function<void(const Home&)> make;
  bool onlyModesStopIt = false;  // root would use it anyway
};

const BadLibrary kBadLibraries[] = {
    {"garbage",
     [](const Home& home) {
       QByteArray noise;
       for (int i = 0; i < 40'000; ++i) noise.append(static_cast<char>((i * 7919 + 13) % 251));
       writeBytes(home.library(), noise);
     }},
    {"truncated", [](const Home& home) { writeTruncatedLibrary(home.library()); }},
    {"another_programs_database",
     [](const Home& home) {
       execSql(home.library(), "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                               "INSERT INTO notes (body) VALUES ('shopping list');");
     }},
    {"a_folder", [](const Home& home) { QDir().mkpath(home.library()); }},
    {"read_only",
     [](const Home& home) {
       {
         ManualClock clock;
         DatabaseService::_openAtSync(home.library(), clock);
       }
       QFile::setPermissions(home.library(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
     },
     true},
};

void PrintTo(const BadLibrary& library, std::ostream* out) { *out << library.name; }

// Whether "nobody" may run the program: not when the checkout lies in a folder only its owner
// may enter (root's home, where a new user may well clone it).
bool ordinaryUserCanRun(const char* program) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kOrdinaryUser) == 0 && ::setuid(kOrdinaryUser) == 0;
    ::_exit(dropped && ::access(program, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class StartUpFailureTest : public ::testing::TestWithParam<BadLibrary> {};

TEST_P(StartUpFailureTest, EndsWithCodeOneAndALineNamingTheFile) {
  Home home;
  ASSERT_TRUE(home.root.isValid());
  GetParam().make(home);
  const QByteArray before = bytesOf(home.library());

  QProcess program;
  program.setProcessEnvironment(home.environment());
  const bool asRoot = ::geteuid() == 0 && !ordinaryUserCanRun(ZENTU_HOST_PATH);
  if (asRoot && GetParam().onlyModesStopIt) {
    GTEST_SKIP() << "run as root from a checkout that \"nobody\" cannot enter, so no mode stops the program";
  }
  if (::geteuid() == 0 && !asRoot) {
    giveToOrdinaryUser(home.root.path());
    program.setChildProcessModifier([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0) ::_exit(99);
    });
  }
  program.start(QStringLiteral(ZENTU_HOST_PATH), {});
  ASSERT_TRUE(program.waitForFinished(60'000)) << "the program did not end";
  const QString errors = QString::fromUtf8(program.readAllStandardError());

  ASSERT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by a signal:\n" << errors.toStdString();
  EXPECT_EQ(program.exitCode(), 1) << errors.toStdString();
  EXPECT_TRUE(errors.contains(home.library())) << errors.toStdString();
  EXPECT_EQ(bytesOf(home.library()), before);
}

INSTANTIATE_TEST_SUITE_P(Libraries, StartUpFailureTest, ::testing::ValuesIn(kBadLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
