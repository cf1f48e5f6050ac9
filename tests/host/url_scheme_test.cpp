// SPDX-License-Identifier: GPL-3.0-or-later
// The zentu:// handler: the desktop entry's Exec quoting, the mimeapps.list edit that keeps
// everything else, and the files written under the user's folders.

#include "host/url_scheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zentu::host {
namespace {

// Drives the handler code from pure text up to real files and a real launcher. Path cases go
// through desktopEntryExecProgram and come back through execValueProgram, so writing and reading
// must stay inverses of each other. List cases run withSchemeHandler on strings, and the
// registration tests then repeat both halves on disk inside temporary folders. The installed-entry
// fixture builds a small package tree to decide when a program may leave the scheme to an entry
// that already exists. The last tests hand the menu's entry to xdg-open and pin down how the XDG
// folder variables are read.
struct ExecCase {
  const char* name;
  std::string path;
  std::string exec;  // as the line stands in the file
};

class DesktopEntryExecTest : public ::testing::TestWithParam<ExecCase> {};

// The expected text carries two layers of escaping. Quoting for Exec puts a backslash before a
// double quote, backtick, dollar or backslash, and the desktop file's own string escaping then
// doubles each of those backslashes. One backslash in the path therefore becomes two and then
// four, while a dollar ends up as two backslashes and the dollar.
TEST_P(DesktopEntryExecTest, QuotesThePathForExecAndEscapesItForTheFile) {
  EXPECT_EQ(desktopEntryExecProgram(GetParam().path), std::optional<std::string>(GetParam().exec));
}

// The exec column holds only the program's word, so the field code is appended here to form a
// whole value. Reading has to undo both escaping layers and the doubled percent: "/opt/100%%/zentu
// %u" gives back "/opt/100%/zentu".
TEST_P(DesktopEntryExecTest, ReadsThePathBackFromTheExecLine) {
  EXPECT_EQ(execValueProgram(GetParam().exec + " %u"), std::optional<std::string>(GetParam().path));
}

// Rows without quotes in the third column matter as much as the quoted ones: dashes, dots,
// non-ASCII letters and percent signs must leave the path bare. Tab, carriage return and newline
// are written as a single backslash and a letter, because only the file's string layer escapes
// them. The first column becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    OddPaths, DesktopEntryExecTest,
    ::testing::Values(ExecCase{"plain", "/opt/zentu/zentu", "/opt/zentu/zentu"},
                      ExecCase{"plain_with_dashes_and_dots", "/opt/zentu-1.2/bin_x/zentu", "/opt/zentu-1.2/bin_x/zentu"},
                      ExecCase{"bare_percent", "/opt/100%/zentu", "/opt/100%%/zentu"},
                      ExecCase{"tilde", "/opt/~ana/zentu", R"("/opt/~ana/zentu")"},
                      ExecCase{"ampersand", "/opt/a&b/zentu", R"("/opt/a&b/zentu")"},
                      ExecCase{"semicolon", "/opt/a;b/zentu", R"("/opt/a;b/zentu")"},
                      ExecCase{"glob", "/opt/a*b?/zentu", R"("/opt/a*b?/zentu")"},
                      ExecCase{"hash_and_brackets", "/opt/#(1)/zentu", R"("/opt/#(1)/zentu")"},
                      ExecCase{"redirection", "/opt/a>b<c|d/zentu", R"("/opt/a>b<c|d/zentu")"},
                      ExecCase{"tab", "/opt/a\tb/zentu", R"("/opt/a\tb/zentu")"},
                      ExecCase{"carriage_return", "/opt/a\rb/zentu", R"("/opt/a\rb/zentu")"},
                      ExecCase{"space", "/home/ana/My Apps/zentu", R"("/home/ana/My Apps/zentu")"},
                      ExecCase{"double_quote", R"(/home/ana/say "hi"/zentu)", R"("/home/ana/say \\"hi\\"/zentu")"},
                      ExecCase{"single_quote", "/home/ana/it's/zentu", R"("/home/ana/it's/zentu")"},
                      ExecCase{"dollar", "/home/ana/$HOME/zentu", R"("/home/ana/\\$HOME/zentu")"},
                      ExecCase{"backtick", "/home/ana/`id`/zentu", R"("/home/ana/\\`id\\`/zentu")"},
                      ExecCase{"backslash", R"(/home/ana/back\slash/zentu)", R"("/home/ana/back\\\\slash/zentu")"},
                      ExecCase{"percent", "/home/ana/100%u/zentu", "/home/ana/100%%u/zentu"},
                      ExecCase{"newline", "/home/ana/two\nlines/zentu", R"("/home/ana/two\nlines/zentu")"},
                      ExecCase{"non_ascii", "/home/zo\xC3\xAB/zentu", "/home/zo\xC3\xAB/zentu"}),
    [](const ::testing::TestParamInfo<ExecCase>& info) { return std::string(info.param.name); });

// Compares the whole file, so a change in the order of keys fails here too. The path mixes a
// space, double quotes, a dollar and a backslash; in the file these stand as two backslashes
// before each quote and the dollar, and four for the backslash. The closing quote comes before %u,
// which keeps the field code outside the quoted word.
TEST(DesktopEntryTest, AnEntryForThisProgramAsTheZentuSchemeHandler) {
  EXPECT_EQ(desktopEntryContent("/home/ana/Apps \"Z\"/$bin\\zentu"),
            std::optional<std::string>("[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "Version=1.4\n"
                                       "Name=Zentu\n"
                                       "Exec=\"/home/ana/Apps \\\\\"Z\\\\\"/\\\\$bin\\\\\\\\zentu\" %u\n"
                                       "Terminal=false\n"
                                       "NoDisplay=true\n"
                                       "MimeType=x-scheme-handler/zentu;\n"));
}

// The menu's entry is the handler's entry made visible: same Exec quoting and handler, shown in
// the menu with the icon the package installs under the entry's own name.
TEST(DesktopEntryTest, TheMenuEntryIsTheHandlersEntryShownWithItsIcon) {
  const std::optional<std::string> menu = menuEntryContent("/usr/bin/zentu");
  ASSERT_TRUE(menu.has_value());
  // Bare: xdg-open's generic launcher (openbox, no desktop) runs the quotes as part of the name.
  EXPECT_TRUE(menu->starts_with("[Desktop Entry]\nType=Application\nVersion=1.4\nName=Zentu\n"
                                "Exec=/usr/bin/zentu %u\nTerminal=false\n"));
  // The MimeType line has to be the last one, with the scheme first and the opened file types
  // directly after its semicolon. The installed-entry tests below rely on this when they cut the
  // text at "MimeType=" and append lines of their own.
  EXPECT_TRUE(menu->ends_with("MimeType=x-scheme-handler/zentu;" + std::string(kOpenedMimeTypes) + "\n"));
  EXPECT_EQ(menu->find("NoDisplay"), std::string::npos);
  // The line breaks on both sides make this match a whole line, so a longer icon name that merely
  // starts with the entry's id would not pass.
  EXPECT_NE(menu->find("\nIcon=" + std::string(kMenuEntryId) + "\n"), std::string::npos);
  EXPECT_NE(menu->find("\nCategories="), std::string::npos);
  // The byte E9 followed by a slash is not valid UTF-8, so no entry is produced at all, just as
  // for the handler's own entry.
  EXPECT_FALSE(menuEntryContent("/home/caf\xE9/zentu").has_value());
}

// Entries from other writers are read more loosely than this program writes them: leading spaces
// are skipped, a bare name without a folder is returned as it stands, and \s inside quotes becomes
// a space. An unclosed quote, an empty quoted word and a blank value name no program and give
// nullopt rather than an empty string.
TEST(DesktopEntryTest, ReadsTheProgramOfExecLinesWrittenElsewhere) {
  EXPECT_EQ(execValueProgram("/usr/bin/zentu %u"), std::optional<std::string>("/usr/bin/zentu"));
  EXPECT_EQ(execValueProgram("  zentu"), std::optional<std::string>("zentu"));
  EXPECT_EQ(execValueProgram(R"("/opt/My\sApps/zentu" --new)"), std::optional<std::string>("/opt/My Apps/zentu"));
  EXPECT_EQ(execValueProgram(R"("/opt/unclosed %u)"), std::nullopt);
  EXPECT_EQ(execValueProgram(R"("" %u)"), std::nullopt);
  EXPECT_EQ(execValueProgram(" "), std::nullopt);
}

TEST(DesktopEntryTest, APathThatIsNotUtf8IsNotRegistered) {
  EXPECT_FALSE(desktopEntryContent("/home/caf\xE9/zentu").has_value());
  EXPECT_FALSE(desktopEntryContent("").has_value());
}

// An outside check on the expected strings above, which could otherwise agree with the code and
// still break the format. It is skipped where the tool is not installed, so a passing run on such
// a machine says nothing about validity.
TEST(DesktopEntryTest, TheDesktopsOwnValidatorAcceptsEveryOddPath) {
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  QTemporaryDir dir;
  for (const std::string& path :
       {std::string("/opt/zentu/zentu"), std::string("/home/ana/My Apps/zentu"), std::string("/h/say \"hi\"/zentu"),
        std::string("/h/$HOME/`id`/zentu"), std::string("/h/back\\slash/zentu"), std::string("/h/100%u/zentu"),
        std::string("/h/two\nlines/zentu"), std::string("/opt/a&b;c~/zentu"), std::string("/opt/#(1)/zentu")}) {
    const std::optional<std::string> entry = desktopEntryContent(path);
    ASSERT_TRUE(entry.has_value());
    const QString file = QDir(dir.path()).filePath(QStringLiteral("zentu.desktop"));
    QFile out(file);
    // Each path reuses the same file name, so the old content must be truncated; otherwise a
    // shorter entry would keep the tail of the longer one before it.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(entry->data(), static_cast<qint64>(entry->size()));
    // Closing flushes the buffered text to disk before the validator, a separate process, opens
    // the file.
    out.close();
    QProcess check;
    check.start(validator, {file});
    ASSERT_TRUE(check.waitForFinished(20'000));
    const QString report = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    EXPECT_EQ(check.exitCode(), 0) << path << "\n" << report.toStdString();
    // The exit code alone is not relied on: the word "error" on either output channel also fails
    // the path. Other remarks from the validator are let through.
    EXPECT_FALSE(report.contains(QStringLiteral("error"))) << path << "\n" << report.toStdString();
  }
}

struct MimeappsCase {
  const char* name;
  std::string before;
  std::string after;
};

class MimeappsEditTest : public ::testing::TestWithParam<MimeappsCase> {};

// The edit is a function from the old text to the new one, so each row compares the entire list
// and any lost comment, blank line or foreign group shows up.
TEST_P(MimeappsEditTest, SetsTheHandlerAndKeepsEveryOtherLine) {
  EXPECT_EQ(withSchemeHandler(GetParam().before), GetParam().after);
}

// Only the key inside [Default Applications] counts; the same key under [Added Associations] or
// behind a # stays untouched. A new key goes after the group's last line but before the blank line
// that separates the next group. An existing key is replaced in place even when written with
// spaces around the equals sign, and two copies shrink to one. A missing final line break is added
// first, or the key would be glued to the previous value. A list that is already right comes back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lines, MimeappsEditTest,
    ::testing::Values(
        MimeappsCase{"no_file", "", "[Default Applications]\nx-scheme-handler/zentu=zentu.desktop\n"},
        MimeappsCase{"other_groups_only",
                     "# mine\n[Added Associations]\nimage/png=viewer.desktop;\n",
                     "# mine\n[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n"
                     "x-scheme-handler/zentu=zentu.desktop\n"},
        MimeappsCase{"added_at_the_end_of_the_group",
                     "[Default Applications]\n# browsers\ntext/html=firefox.desktop\n\n[Added Associations]\n"
                     "x-scheme-handler/zentu=old.desktop;\n",
                     "[Default Applications]\n# browsers\ntext/html=firefox.desktop\n"
                     "x-scheme-handler/zentu=zentu.desktop\n\n[Added Associations]\n"
                     "x-scheme-handler/zentu=old.desktop;\n"},
        MimeappsCase{"replaced_where_it_stands",
                     "[Default Applications]\ntext/html=a.desktop\nx-scheme-handler/zentu = other.desktop;\n"
                     "image/png=b.desktop\n",
                     "[Default Applications]\ntext/html=a.desktop\nx-scheme-handler/zentu=zentu.desktop\n"
                     "image/png=b.desktop\n"},
        MimeappsCase{"repeated_key_kept_once",
                     "[Default Applications]\nx-scheme-handler/zentu=a.desktop\nx-scheme-handler/zentu=b.desktop\n",
                     "[Default Applications]\nx-scheme-handler/zentu=zentu.desktop\n"},
        MimeappsCase{"commented_key_left_alone",
                     "[Default Applications]\n#x-scheme-handler/zentu=a.desktop\n",
                     "[Default Applications]\n#x-scheme-handler/zentu=a.desktop\nx-scheme-handler/zentu=zentu.desktop\n"},
        MimeappsCase{"no_final_line_break",
                     "[Default Applications]\ntext/html=a.desktop",
                     "[Default Applications]\ntext/html=a.desktop\nx-scheme-handler/zentu=zentu.desktop\n"},
        MimeappsCase{"already_set", "[Default Applications]\nx-scheme-handler/zentu=zentu.desktop\n",
                     "[Default Applications]\nx-scheme-handler/zentu=zentu.desktop\n"}),
    [](const ::testing::TestParamInfo<MimeappsCase>& info) { return std::string(info.param.name); });

// A file that cannot be opened gives a marker instead of empty bytes, so a comparison can tell a
// missing file from an empty one and the failure message shows which it was.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(RegisterUrlSchemeTest, WritesBothFilesAndAMovedProgramRewritesItsPath) {
  QTemporaryDir home;
  // The data folder comes first and the config folder second, both as plain paths. Swapping them
  // would put the entry and the list in each other's place.
  const XdgFolders folders{QDir(home.path()).filePath(QStringLiteral("data")).toStdString(),
                           QDir(home.path()).filePath(QStringLiteral("config")).toStdString()};
  const QString desktopFile = QDir(home.path()).filePath(QStringLiteral("data/applications/zentu.desktop"));
  const QString mimeapps = QDir(home.path()).filePath(QStringLiteral("config/mimeapps.list"));
  // Only the config folder is made beforehand. data/applications does not exist yet, so
  // registration has to create it.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(mimeapps).path()));
  QFile existing(mimeapps);
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("[Default Applications]\ntext/html=browser.desktop\n");
  existing.close();

  ASSERT_TRUE(registerUrlScheme("/opt/zentu/zentu", folders));
  EXPECT_EQ(contentOf(desktopFile).toStdString(), *desktopEntryContent("/opt/zentu/zentu"));
  EXPECT_EQ(contentOf(mimeapps),
            QByteArray("[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/zentu=zentu.desktop\n"));

  // Registering again from a new place must replace the Exec line, now quoted because of the
  // space, while the list stays exactly as after the first call: it names the entry and not the
  // program's path, so no second key may appear.
  ASSERT_TRUE(registerUrlScheme("/home/ana/new place/zentu", folders));
  EXPECT_TRUE(contentOf(desktopFile).contains("Exec=\"/home/ana/new place/zentu\" %u\n"));
  EXPECT_EQ(contentOf(mimeapps),
            QByteArray("[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/zentu=zentu.desktop\n"));
}

// Some users keep their configuration in another folder and link to it. Replacing the list by
// renaming a new file over it would turn the link into a regular file and leave the target stale,
// so both the link itself and the target's content are checked.
TEST(RegisterUrlSchemeTest, AListKeptAsALinkStaysALink) {
  QTemporaryDir home;
  const QString config = QDir(home.path()).filePath(QStringLiteral("config"));
  const QString dotfiles = QDir(home.path()).filePath(QStringLiteral("dotfiles"));
  ASSERT_TRUE(QDir().mkpath(config));
  ASSERT_TRUE(QDir().mkpath(dotfiles));
  const QString target = QDir(dotfiles).filePath(QStringLiteral("mimeapps.list"));
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[Added Associations]\nimage/png=viewer.desktop;\n");
  file.close();
  const QString link = QDir(config).filePath(QStringLiteral("mimeapps.list"));
  ASSERT_TRUE(QFile::link(target, link));

  ASSERT_TRUE(registerUrlScheme("/opt/zentu/zentu", {QDir(home.path()).filePath(QStringLiteral("data")).toStdString(),
                                                     config.toStdString()}));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(contentOf(target), QByteArray("[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n"
                                          "x-scheme-handler/zentu=zentu.desktop\n"));
}

// A regular file in place of a folder blocks the creation of anything below it for every user. A
// folder made read-only by its mode would not stop root, and the test would then depend on who
// runs it.
TEST(RegisterUrlSchemeTest, AnUnwritableFolderFailsQuietly) {
  QTemporaryDir home;
  const QString blocker = QDir(home.path()).filePath(QStringLiteral("data"));
  QFile file(blocker);  // a file where the data folder should be
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(registerUrlScheme("/opt/zentu/zentu", {blocker.toStdString(),
                                                      QDir(home.path()).filePath(QStringLiteral("config")).toStdString()}));
}

// Creates the parent folders as well, so callers can name deep paths directly. It returns void
// because a fatal gtest assertion needs that, and such an assertion leaves only this helper, not
// the test that called it. The file is flushed and closed when the QFile goes out of scope.
void writeFile(const QString& path, const std::string& content) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content.data(), static_cast<qint64>(content.size()));
}

// A package's layout in a temporary folder: the program in lib/, a link to it in bin/, and the
// menu's entry in share/applications naming the link, as the package writes it.
class InstalledEntryTest : public ::testing::Test {
 protected:
  // The entry names usr/bin/zentu, while the program's file lies in usr/lib/zentu. A comparison of
  // path strings would never match the two, so the tests depend on the link being resolved. The
  // link is relative to its own folder, usr/bin, which must exist before the link can be made
  // there.
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    writeFile(path("usr/lib/zentu/zentu"), "program");
    writeFile(path("home/ana/build/zentu"), "another build");
    ASSERT_TRUE(QDir().mkpath(path("usr/bin")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../lib/zentu/zentu"), path("usr/bin/zentu")));
    writeFile(entry("usr/share"), *menuEntryContent(path("usr/bin/zentu").toStdString()));
  }
  QString path(const char* relative) const { return QDir(root.path()).filePath(QString::fromUtf8(relative)); }
  QString entry(const char* dataDir) const {
    return QDir(path(dataDir)).filePath(QStringLiteral("applications/%1.desktop").arg(QString::fromUtf8(kMenuEntryId)));
  }
  // Keeps the order given, because the first folder that holds the entry decides.
  std::vector<std::string> dataDirs(std::initializer_list<const char*> relative) const {
    std::vector<std::string> dirs;
    for (const char* dir : relative) dirs.push_back(path(dir).toStdString());
    return dirs;
  }
  // Asks the question as the program at this path would, with both the program and the data
  // folders taken relative to the temporary root.
  bool handles(const char* program, std::initializer_list<const char*> dirs) const {
    return installedEntryHandlesScheme(path(program).toStdString(), dataDirs(dirs));
  }

  // Each test gets a fresh fixture and so a tree of its own, removed with the fixture; entries
  // overwritten in one test cannot reach another.
  QTemporaryDir root;
};

TEST_F(InstalledEntryTest, TheInstalledProgramLeavesItToThePackagesEntry) {
  // The running program's own path has its links resolved.
  EXPECT_TRUE(handles("usr/lib/zentu/zentu", {"usr/local/share", "usr/share"}));
  // Asking by the link's path must give the same answer as asking by the file it leads to.
  EXPECT_TRUE(handles("usr/bin/zentu", {"usr/share"}));
}

// Three different reasons for a no: the entry leads to another file, the searched folder has no
// entry, and the program asked about does not exist. In each case the caller learns that the
// package's entry does not cover it.
TEST_F(InstalledEntryTest, AnotherCopyOfTheProgramStillRegistersItself) {
  EXPECT_FALSE(handles("home/ana/build/zentu", {"usr/share"}));
  EXPECT_FALSE(handles("usr/lib/zentu/zentu", {"usr/local/share"}));
  EXPECT_FALSE(handles("usr/lib/zentu/missing", {"usr/share"}));
}

// The entry in usr/local/share shadows the one of the same name in usr/share, so the search must
// stop at the first hit. Going on to the later folder would answer yes for the packaged program
// although the desktop would start the other build.
TEST_F(InstalledEntryTest, AnEntryEarlierInTheFoldersHidesThePackagesOne) {
  writeFile(entry("usr/local/share"), *menuEntryContent(path("home/ana/build/zentu").toStdString()));
  EXPECT_FALSE(handles("usr/lib/zentu/zentu", {"usr/local/share", "usr/share"}));
  EXPECT_TRUE(handles("home/ana/build/zentu", {"usr/local/share", "usr/share"}));
}

TEST_F(InstalledEntryTest, AnEntryThatDoesNotHandleTheSchemeIsNoHandler) {
  const std::string menu = *menuEntryContent(path("usr/bin/zentu").toStdString());
  // Everything from the MimeType line on is dropped, which leaves an entry in the same group that
  // still ends with a line break, ready for a replacement line.
  const std::string withoutScheme = menu.substr(0, menu.find("MimeType="));
  // Four near misses: no MimeType at all, a type that only begins with the scheme's name, an entry
  // marked Hidden, and the right keys under the wrong group header. The type must therefore match
  // as a whole item between semicolons, not as a substring.
  for (const std::string& content :
       {withoutScheme, withoutScheme + "MimeType=image/png;x-scheme-handler/zentu-other;\n",
        menu + "Hidden=true\n", "[Other Group]\n" + menu.substr(menu.find('\n') + 1)}) {
    writeFile(entry("usr/share"), content);
    EXPECT_FALSE(handles("usr/lib/zentu/zentu", {"usr/share"})) << content;
  }
  // Spaces around the equals sign and around the items are accepted, and the scheme need not come
  // first in the list.
  writeFile(entry("usr/share"), withoutScheme + "MimeType = image/png; x-scheme-handler/zentu ;\n");
  EXPECT_TRUE(handles("usr/lib/zentu/zentu", {"usr/share"}));
}

// xdg-open outside the big desktops (openbox, or none at all) launches through its generic code,
// which splits the Exec line into words and runs the first one as it stands: the program the
// menu's entry names must be reached, with the link or the photo as its one argument.
TEST(XdgOpenTest, TheGenericLauncherRunsTheMenuEntrysProgramForALinkAndAPhoto) {
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (xdgOpen.isEmpty()) GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString base = root.path();
  const QString program = base + QStringLiteral("/bin/zentu");
  const QString record = base + QStringLiteral("/arguments");
  writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toStdString() + "'\n");
  // A newly written file has no execute permission, and the launcher could not run the script
  // without it.
  ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  writeFile(base + QStringLiteral("/data/applications/%1.desktop").arg(QString::fromUtf8(kMenuEntryId)),
            *menuEntryContent(program.toStdString()));
  const std::string entryName = std::string(kMenuEntryId) + ".desktop";
  // The link and the photo are both assigned to the same entry, so one Exec line is tested with a
  // URL and with a file path.
  writeFile(base + QStringLiteral("/config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/zentu=" +
                                                                entryName + "\nimage/jpeg=" + entryName + "\n");
  const QString photo = base + QStringLiteral("/IMG_0001.jpg");
  // The length is given because the bytes contain zeros, at which a plain C string would end. They
  // form the start of a JPEG file, so detection by content agrees with the .jpg name.
  writeFile(photo, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20));

  for (const QString& target : {QStringLiteral("zentu://open?code=abc123"), photo}) {
    // Removes the record of the previous target. If the program is not reached this time,
    // contentOf returns its marker instead of an old result.
    QFile::remove(record);
    // Nothing of this session's desktop: xdg-open must take its generic road.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("HOME"), base);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
    // The system-wide folders point to a place that does not exist, so entries and defaults
    // installed on the test machine cannot answer instead of the ones written above.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), base + QStringLiteral("/none"));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), base + QStringLiteral("/none"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));  // never connected to
    QProcess open;
    open.setProcessEnvironment(environment);
    open.start(xdgOpen, {target});
    ASSERT_TRUE(open.waitForFinished(30'000));
    EXPECT_EQ(open.exitCode(), 0) << target.toStdString() << "\n" << open.readAllStandardError().toStdString();
    // The target must arrive unchanged as the only argument: the query in the link stays whole,
    // and the photo comes as a plain path rather than a file URL.
    EXPECT_EQ(contentOf(record), (target + u'\n').toUtf8());
  }
}

// Relative and empty items are dropped, while a trailing slash on a kept item stays. The default
// pair is used both when the variable is unset and when nothing absolute is left, as with the
// single item "relative".
TEST(XdgFoldersTest, DataDirsKeepTheirOrderAndFallBackToTheDefault) {
  EXPECT_EQ(xdgDataDirs("/a/share:relative:/b/share/::"), (std::vector<std::string>{"/a/share", "/b/share/"}));
  EXPECT_EQ(xdgDataDirs(nullptr), (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
  EXPECT_EQ(xdgDataDirs("relative"), (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
}

// The arguments are the data folder, the config folder and the home. A relative value counts as
// unset, so it falls back below the home just like a null one. The home is needed only for such a
// fallback: two absolute values work without it, but a missing data folder and no home give
// nullopt, even though the config folder is known.
TEST(XdgFoldersTest, RelativeValuesFallBackToTheHome) {
  const std::optional<XdgFolders> folders = xdgFolders("relative/data", nullptr, "/home/ana");
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders->dataHome, "/home/ana/.local/share");
  EXPECT_EQ(folders->configHome, "/home/ana/.config");
  const std::optional<XdgFolders> given = xdgFolders("/x/data", "/x/config", nullptr);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->dataHome, "/x/data");
  EXPECT_EQ(given->configHome, "/x/config");
  EXPECT_FALSE(xdgFolders(nullptr, "/x/config", nullptr).has_value());
}

}  // namespace
}  // namespace zentu::host
