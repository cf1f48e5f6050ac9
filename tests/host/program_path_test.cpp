// SPDX-License-Identifier: GPL-3.0-or-later
// The program finds its application library beside itself. Run from a file that has no path
// (/proc/self/exe names nothing), it refuses to start rather than load one from the current folder.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string errors;
};

// Runs a copy of the program from an anonymous in-memory file, inside `folder`.
Outcome runWithoutAPath(const QString& folder, const std::vector<std::string>& arguments) {
  QFile program(QStringLiteral(ZENTU_HOST_PATH));
  if (!program.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = program.readAll();
  const int image = ::memfd_create("zentu", 0);
  if (image < 0 || ::write(image, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) return {};

  // This environment, with private folders and no display.
  const std::string base = folder.toStdString();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view e(*entry);
    if (!e.starts_with("HOME=") && !e.starts_with("XDG_") && !e.starts_with("QT_QPA_PLATFORM=")) {
      environment.emplace_back(e);
    }
  }
  for (const std::string& e : {"HOME=" + base, "XDG_DATA_HOME=" + base + "/data",
                               "XDG_CONFIG_HOME=" + base + "/config", "XDG_RUNTIME_DIR=" + base + "/run",
                               std::string("QT_QPA_PLATFORM=offscreen")}) {
    environment.push_back(e);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings{"zentu"};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  int errors[2];
  if (::pipe(errors) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(errors[1], STDERR_FILENO);
    ::close(errors[0]);
    if (::chdir(base.c_str()) != 0) ::_exit(98);
    ::fexecve(image, argv.data(), envp.data());
    ::_exit(99);
  }
  ::close(errors[1]);
  ::close(image);
  Outcome run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
    run.errors.append(buffer, static_cast<size_t>(n));
  }
  ::close(errors[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

TEST(ProgramPathTest, WithoutItsOwnPathTheProgramRefusesToLoadFromTheCurrentFolder) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const char* sub : {"data", "config", "run"}) ASSERT_TRUE(QDir(folder.path()).mkpath(QString::fromLatin1(sub)));
  QFile::setPermissions(folder.filePath(QStringLiteral("run")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Whatever lies in the current folder: an application library whose entry says it ran.
  ASSERT_TRUE(
      QFile::copy(QStringLiteral(ZENTU_FAKE_APP_DATA "/app.so"), folder.filePath(QStringLiteral("data/app.so"))));

  const Outcome run = runWithoutAPath(folder.path(), {"answer=7"});
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_NE(run.errors.find("[zentu] cannot start: the program cannot read its own path"), std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("answered 7"), std::string::npos) << "the library in the current folder ran:\n"
                                                              << run.errors;
}

}  // namespace
