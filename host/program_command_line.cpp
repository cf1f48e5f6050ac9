// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/program_command_line.h"

#include <cstdio>

namespace zentu::host {
namespace {

// Builds a program's option parser, judges the arguments with it and turns the outcome into text
// and an exit code. Options and arguments have to be registered before read(), because the parser
// refuses names it was not given. read() itself prints nothing and returns a verdict; settle()
// converts the process's arguments, calls read() and writes the verdict to the two streams. The
// parser keeps what it parsed, so the option values can be queried afterwards.
struct ToolkitOption {
  const char* name;
  const char* valueName;    // empty: a flag
  const char* description;  // empty: not shown in the usage
};

// Those QGuiApplication, QApplication and the X11 platform plugin take from the command line.
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", "name[:options]", "The display platform plugin (xcb, wayland, offscreen…)."},
    {"display", "display", "The X server to show the window on."},
    {"style", "style", "The widget style."},
    {"reverse", "", "Lays the window out right to left."},
    {"platformpluginpath", "path", ""},
    {"platformtheme", "theme", ""},
    {"plugin", "plugin", ""},
    {"qwindowgeometry", "geometry", ""},
    {"geometry", "geometry", ""},
    {"qwindowicon", "icon", ""},
    {"qwindowtitle", "title", ""},
    {"title", "title", ""},
    {"session", "session", ""},
    {"name", "name", ""},
    {"visual", "visual", ""},
    {"stylesheet", "file", ""},
    {"widgetcount", "", ""},
    {"testability", "", ""},
    {"nograb", "", ""},
    {"dograb", "", ""},
};

}  // namespace

ProgramCommandLine::ProgramCommandLine(QString program, QString summary, QString version)
    : _program(std::move(program)),
      _version(std::move(version)),
      _help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help and ends.")),
      _versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                     QStringLiteral("Shows the program's version and ends.")) {
  _parser.setApplicationDescription(summary);
  _parser.addOption(_help);
  _parser.addOption(_versionOption);
}

void ProgramCommandLine::addOption(const QCommandLineOption& option) { _parser.addOption(option); }

void ProgramCommandLine::addArguments(const QString& name, const QString& description, const QString& syntax) {
  _parser.addPositionalArgument(name, description, syntax);
  // Collected beside the parser because usage() writes its own first line: "[file]" is kept as "
  // [file]" and gives "Usage: zentu [options] [file]".
  _argumentSyntax += u' ' + syntax;
}

void ProgramCommandLine::acceptToolkitOptions() {
  // Without this mode -style would be read as the short options s, t, y, l and e. The price is
  // that short flags no longer combine: -vh is now one option named "vh".
  _parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  for (const ToolkitOption& toolkit : kToolkitOptions) {
    QCommandLineOption option(QString::fromLatin1(toolkit.name), QString::fromUtf8(toolkit.description),
                              QString::fromLatin1(toolkit.valueName));
    // Hidden options still have to be registered, or the parser would refuse them as unknown.
    if (*toolkit.description == '\0') option.setFlags(QCommandLineOption::HiddenFromHelp);
    _parser.addOption(option);
  }
}

QString ProgramCommandLine::usage() const {
  // Qt names the program after the running application's first argument, or a placeholder
  // before there is one: the usage line is the program's own.
  const QString text = _parser.helpText();
  // Qt's first line is dropped up to its line break, which stays to end ours.
  return QStringLiteral("Usage: %1 [options]%2").arg(_program, _argumentSyntax) + text.mid(text.indexOf(u'\n'));
}

ProgramCommandLine::Verdict ProgramCommandLine::read(const QStringList& arguments) {
  // A parse error comes before the help: "--help --bogus" ends with 2, not 0.
  if (!_parser.parse(arguments)) {
    return {2, QString(), _program + QStringLiteral(": ") + _parser.errorText() + QStringLiteral("\n\n") + usage()};
  }
  if (_parser.isSet(_help)) return {0, usage(), QString()};
  if (_parser.isSet(_versionOption)) return {0, _program + u' ' + _version + u'\n', QString()};
  return {};
}

std::optional<int> ProgramCommandLine::settle(int argc, const char* const* argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  const Verdict verdict = read(arguments);
  // An empty text prints nothing, so both streams are written without asking which one the verdict
  // filled.
  std::fputs(verdict.standardOutput.toLocal8Bit().constData(), stdout);
  std::fputs(verdict.standardError.toLocal8Bit().constData(), stderr);
  std::fflush(stdout);
  return verdict.exitCode;
}

}  // namespace zentu::host
