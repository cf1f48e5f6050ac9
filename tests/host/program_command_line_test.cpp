// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' command lines: what each reading decides, and the built programs asked for their
// usage and version in a home of nothing, without a display.

#include "host/program_command_line.h"

#include "support/case_printer.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace zentu::host {
namespace {

using zentu::testing::PrintTo;

// ---- The reading

struct ReadCase {
  const char* name;
  QStringList arguments;        // after the program's name
  // Kept apart from 0, which means that the program ends successfully after printing, as for the
  // usage and the version. Errors in the command line use 2.
  std::optional<int> exitCode;  // none: the program runs
  QString standardOutput;       // the start of what is printed there
  // Left empty, this field and the one above demand that nothing is printed on their stream.
  QString standardError;        // a part of what is printed there
};

// Read as zentu reads its command line.
struct HostLike {
  // The three texts are the name, the summary and the version; the expected usage and version
  // output below repeat them, so they change together.
  ProgramCommandLine line{QStringLiteral("zentu"), QStringLiteral("The summary."), QStringLiteral("1.2.3+4.abc")};
  HostLike() {
    line.acceptToolkitOptions();
    line.addArguments(QStringLiteral("link"), QStringLiteral("Links."), QStringLiteral("[link...]"));
  }
};

class ProgramCommandLineReadTest : public ::testing::TestWithParam<ReadCase> {};

// Reads the arguments in this process without starting a program: the verdict carries the exit
// code and both texts, so they can be compared directly.
TEST_P(ProgramCommandLineReadTest, DecidesToRunOrWhatToPrint) {
  const ReadCase& c = GetParam();
  HostLike host;
  // The path stands where argv[0] would and is not read as an argument. The usage still says plain
  // "zentu", the name given to the constructor.
  const ProgramCommandLine::Verdict verdict =
      host.line.read(QStringList{QStringLiteral("/usr/bin/zentu")} + c.arguments);
  EXPECT_EQ(verdict.exitCode, c.exitCode);
  EXPECT_TRUE(verdict.standardOutput.startsWith(c.standardOutput)) << verdict.standardOutput.toStdString();
  // Any string starts with an empty one, so the check above passes for whatever was printed;
  // emptiness needs this check of its own. The same holds for the error text below.
  if (c.standardOutput.isEmpty()) EXPECT_EQ(verdict.standardOutput, QString());
  EXPECT_TRUE(verdict.standardError.contains(c.standardError)) << verdict.standardError.toStdString();
  if (c.standardError.isEmpty()) EXPECT_EQ(verdict.standardError, QString());
  // An error says what went wrong, then how the program is used.
  if (c.exitCode == 2)
    EXPECT_TRUE(verdict.standardError.contains(QStringLiteral("\n\nUsage: zentu [options] [link...]\n")));
}

// Just the beginning of the usage. The list of options that follows it is not pinned here, so it
// can grow without touching these cases.
const QString kUsage = QStringLiteral("Usage: zentu [options] [link...]\nThe summary.\n");

// Options are recognised wherever they stand: --help after a link still prints the usage, and -x
// between two links is still an error. An option that takes a value consumes the next argument, so
// "offscreen" is the value of -platform, and -platform at the end is refused.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ProgramCommandLineReadTest,
    ::testing::Values(
        ReadCase{"nothing", {}, std::nullopt, {}, {}},
        ReadCase{"a_link", {QStringLiteral("zentu://open?item=7")}, std::nullopt, {}, {}},
        ReadCase{"a_plain_argument", {QStringLiteral("second")}, std::nullopt, {}, {}},
        ReadCase{"help", {QStringLiteral("--help")}, 0, kUsage, {}},
        ReadCase{"short_help", {QStringLiteral("-h")}, 0, kUsage, {}},
        ReadCase{"help_after_a_link", {QStringLiteral("zentu://x"), QStringLiteral("--help")}, 0, kUsage, {}},
        ReadCase{"version", {QStringLiteral("--version")}, 0, QStringLiteral("zentu 1.2.3+4.abc\n"), {}},
        ReadCase{"toolkit_option_with_one_dash",
                 {QStringLiteral("-platform"), QStringLiteral("offscreen")},
                 std::nullopt,
                 {},
                 {}},
        ReadCase{"toolkit_option_with_two_dashes",
                 {QStringLiteral("--platform"), QStringLiteral("xcb")},
                 std::nullopt,
                 {},
                 {}},
        ReadCase{"toolkit_option_with_its_value_attached", {QStringLiteral("-style=fusion")}, std::nullopt, {}, {}},
        ReadCase{"toolkit_flag", {QStringLiteral("-reverse"), QStringLiteral("zentu://x")}, std::nullopt, {}, {}},
        ReadCase{
            "unknown_option", {QStringLiteral("--bogus")}, 2, {}, QStringLiteral("zentu: Unknown option 'bogus'.")},
        ReadCase{"unknown_option_among_links",
                 {QStringLiteral("zentu://x"), QStringLiteral("-x"), QStringLiteral("zentu://y")},
                 2,
                 {},
                 QStringLiteral("Unknown option 'x'.")},
        ReadCase{"option_without_its_value",
                 {QStringLiteral("-platform")},
                 2,
                 {},
                 QStringLiteral("Missing value after '-platform'")}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ProgramCommandLineTest, TheUsageShowsTheProgramsOptionsAndTheMostUsedToolkitOnes) {
  ProgramCommandLine line(QStringLiteral("zentu_mcp"), QStringLiteral("Serves."), QStringLiteral("1"));
  // Kept in a variable because the same option object is used again to look up its value after the
  // reading. Its third text makes it take a value and appears in the usage as <program>.
  const QCommandLineOption program(QStringLiteral("zentu-program"), QStringLiteral("The program."),
                                   QStringLiteral("program"));
  line.addOption(program);
  const ProgramCommandLine::Verdict verdict =
      line.read({QStringLiteral("zentu_mcp"), QStringLiteral("--zentu-program"), QStringLiteral("/bin/true")});
  // Stops the test here if the line was refused, as the value looked up next would then mean
  // nothing. The path is merely read back; /bin/true is not run.
  ASSERT_FALSE(verdict.exitCode.has_value()) << verdict.standardError.toStdString();
  EXPECT_EQ(line.value(program), QStringLiteral("/bin/true"));
  EXPECT_TRUE(line.usage().startsWith(QStringLiteral("Usage: zentu_mcp [options]\nServes.\n")))
      << line.usage().toStdString();
  EXPECT_TRUE(line.usage().contains(QStringLiteral("--zentu-program <program>")));
  // Its options are read with two dashes only: it hands nothing on to a toolkit.
  EXPECT_EQ(line.read({QStringLiteral("zentu_mcp"), QStringLiteral("-platform")}).exitCode, 2);

  // The usage is copied into a string of its own, so it outlives the temporary that produced it.
  const QString host = HostLike().line.usage();
  for (const char* shown : {"-h, --help", "-v, --version", "--platform <name[:options]>", "--display <display>",
                            "--style <style>", "--reverse", "link"}) {
    EXPECT_TRUE(host.contains(QString::fromLatin1(shown))) << shown << "\n" << host.toStdString();
  }
  // The usage lists a selection of the toolkit's options, and this one has to stay out of it.
  EXPECT_FALSE(host.contains(QStringLiteral("nograb"))) << host.toStdString();
}

// ---- The built programs

struct ProgramCase {
  const char* name;
  const char* program;
  QStringList arguments;
  int exitCode;
  QString standardOutput;  // the start of what is printed there
  QString standardError;   // a part of what is printed there
};

// Starts the real executables, unlike the reading tests above, so it also covers what happens in
// them before and after the command line is read.
class ProgramRunTest : public ::testing::TestWithParam<ProgramCase> {};

// Every file and folder below `root`, by its path from there.
QStringList everythingBelow(const QString& root) {
  QStringList found;
  // Hidden entries are included so that a dot folder in the home is noticed, and system entries so
  // that a socket or a pipe is.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
  // The iterator promises no order; sorting makes two listings comparable.
  found.sort();
  return found;
}

// Lists a private folder tree before and after the run and expects the same paths. The tree starts
// with folders alone, so any file left behind shows up as a new path.
TEST_P(ProgramRunTest, AnswersAndEndsTouchingNothing) {
  const ProgramCase& c = GetParam();
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QDir base(root.path());
  // A home, a session folder and a working folder of nothing; the rest named but not there.
  for (const char* folder : {"home", "run", "work"}) ASSERT_TRUE(base.mkpath(QString::fromLatin1(folder)));
  // The runtime folder has to belong to its user alone. Qt can warn about other permissions on
  // standard error, which would break the cases that expect no error text.
  ASSERT_TRUE(QFile::setPermissions(base.filePath(QStringLiteral("run")),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  // Taken after the set-up, so it holds exactly home, run and work.
  const QStringList before = everythingBelow(root.path());

  // Starts from the test's own environment, so settings the executables may need to load, such as
  // library paths, are kept; the ones that matter here are replaced.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), base.filePath(QStringLiteral("home")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), base.filePath(QStringLiteral("run")));
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    // XDG_DATA_HOME, for example, points to "xdg_data_home" under the root. That folder is not
    // created here, so a program that makes it fails the final comparison.
    environment.insert(QString::fromLatin1(name), base.filePath(QString::fromLatin1(name).toLower()));
  }
  // No display of any kind: a program that made its window would end in failure here.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"}) {
    // QT_QPA_PLATFORM goes too: inherited from a test run set to offscreen, it would let a window
    // be made without a display.
    environment.remove(QString::fromLatin1(name));
  }
  QProcess program;
  program.setProcessEnvironment(environment);
  // A file written under a relative path would land inside the compared tree.
  program.setWorkingDirectory(base.filePath(QStringLiteral("work")));
  program.start(QString::fromUtf8(c.program), c.arguments);
  // The server reads its requests from here: an ended input ends it should it run.
  program.closeWriteChannel();
  if (!program.waitForFinished(30'000)) {
    program.kill();
    // Waits for the killed process to be gone before the process object and the temporary folder
    // are destroyed.
    program.waitForFinished();
    FAIL() << "it did not end within 30 s";
  }
  const QString output = QString::fromUtf8(program.readAllStandardOutput());
  const QString errors = QString::fromUtf8(program.readAllStandardError());

  // The exit code means something only after a normal end, not after a crash.
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), c.exitCode) << errors.toStdString();
  EXPECT_TRUE(output.startsWith(c.standardOutput)) << output.toStdString();
  if (c.standardOutput.isEmpty()) EXPECT_EQ(output, QString());
  EXPECT_TRUE(errors.contains(c.standardError)) << errors.toStdString();
  if (c.standardError.isEmpty()) EXPECT_EQ(errors, QString());
  // Compared after the process has ended, so nothing it writes on its way out is missed.
  EXPECT_EQ(everythingBelow(root.path()), before);
}

// Set by the build, so the expected version follows the built programs without an edit here.
const QString kVersion = QStringLiteral(ZENTU_VERSION_TEXT);

// Both programs answer the same three questions. The usage of zentu names files and folders as
// well as links, unlike the shorter wording of HostLike, and that line appears in two rows here: a
// change to it has to be made in both.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramRunTest,
    ::testing::Values(
        ProgramCase{"zentu_help",
                    ZENTU_HOST_PATH,
                    {QStringLiteral("--help")},
                    0,
                    QStringLiteral("Usage: zentu [options] [file|folder|link...]\n"),
                    {}},
        ProgramCase{"zentu_version",
                    ZENTU_HOST_PATH,
                    {QStringLiteral("--version")},
                    0,
                    QStringLiteral("zentu ") + kVersion + u'\n',
                    {}},
        ProgramCase{"zentu_unknown_option",
                    ZENTU_HOST_PATH,
                    {QStringLiteral("--bogus")},
                    2,
                    {},
                    QStringLiteral("zentu: Unknown option 'bogus'.\n\nUsage: zentu [options] [file|folder|link...]\n")},
        ProgramCase{"mcp_help",
                    ZENTU_MCP_PATH,
                    {QStringLiteral("--help")},
                    0,
                    QStringLiteral("Usage: zentu_mcp [options]\n"),
                    {}},
        ProgramCase{"mcp_version",
                    ZENTU_MCP_PATH,
                    {QStringLiteral("--version")},
                    0,
                    QStringLiteral("zentu_mcp ") + kVersion + u'\n',
                    {}},
        ProgramCase{"mcp_unknown_option",
                    ZENTU_MCP_PATH,
                    {QStringLiteral("--bogus")},
                    2,
                    {},
                    QStringLiteral("zentu_mcp: Unknown option 'bogus'.\n\nUsage: zentu_mcp [options]\n")}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::host
