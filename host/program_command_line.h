// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program's command line, read before the program makes anything (no application object, no
// folder, no lock, no display): --help and --version print and end the program with 0; an option
// the program does not take, or one without its value, ends it with 2 and a short error and the
// usage on standard error. zentu and zentu_mcp read theirs through it.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zentu::host {

class ProgramCommandLine {
 public:
  // What reading the arguments decided: no exit code to run the program; otherwise what to
  // print on each stream and the code to end with.
  struct Verdict {
    std::optional<int> exitCode;
    QString standardOutput;
    QString standardError;
  };

  // `program` names the program in the usage and the version line; `summary` follows the
  // usage line.
  ProgramCommandLine(QString program, QString summary, QString version);

  // The program's own options and arguments, shown in the usage in the order they were added.
  void addOption(const QCommandLineOption& option);
  void addArguments(const QString& name, const QString& description, const QString& syntax);
  // The toolkit's options (-platform xcb, -style=fusion, -reverse…), which a windowed program
  // hands on to it untouched: taken, the most used of them shown in the usage. Qt spells them
  // with one dash, so every option is then read with one dash or two alike.
  void acceptToolkitOptions();

  // `arguments` as a program receives them, its own name first.
  Verdict read(const QStringList& arguments);
  // read() over the process's arguments, printing what it decided; the code to end with, or none
  // to run.
  std::optional<int> settle(int argc, const char* const* argv);

  // The values of an option the program takes (once read() has decided to run).
  QString value(const QCommandLineOption& option) const { return _parser.value(option); }
  bool isSet(const QCommandLineOption& option) const { return _parser.isSet(option); }
  // The arguments that are no option nor an option's value, in order.
  QStringList positionalArguments() const { return _parser.positionalArguments(); }

  QString usage() const;

 private:
  QString _program;
  QString _version;
  QString _argumentSyntax;
  QCommandLineParser _parser;
  QCommandLineOption _help;
  QCommandLineOption _versionOption;
};

}  // namespace zentu::host
