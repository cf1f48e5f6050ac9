// SPDX-License-Identifier: GPL-3.0-or-later
// zentu-shot-check: reads what the screen tour's shots show, as a user would, and fails when a
// shot does not show its stop's title, shows the text of a notice its stop is not about, shows
// a word whose contrast against its background is under WCAG's bar (4.5:1, 3:1 for large text),
// or shows Home's photos starting lower than they should: the first row of photos found on the
// pixels of the grid's area, further below the window's top than the manifest allows.
// The shots are read with Tesseract, several at once; the tour's manifests (manifest*.jsonl in
// the folder, a JSON object a line for each shot) name each shot's title, notices, the areas
// of disabled controls and, on Home's photo grids, the grid's area and the window's top.
//
//   zentu-shot-check [--jobs N] <folder>
//
// One line per fault, each naming its file, then a summary line. Exit code 0 without faults, 1
// with any, 2 when the folder holds no manifest or Tesseract cannot be started.

#include "tests/screenshots/read_words.h"
#include "tests/screenshots/shot_measures.h"

#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zentu::tour {
namespace {

// A word is measured when Tesseract is this sure of it and it has at least two letters: a
// misread speck or an icon read as a letter has no colour of text to measure.
constexpr double kSureConfidence = 70;
// Only the first words of a notice's text are looked for: enough to tell it, and a long notice
// wraps over lines that OCR may read in another order.
constexpr qsizetype kNoticeProbeWords = 6;

struct Shot {
  QString file;
  QString title;
  QStringList about;                   // the notices this stop is about
  std::map<QString, QStringList> notices;  // every notice's texts, by its name
  std::vector<QRect> disabled;
  double scale = 1;
  // A photo grid's area on the shot, the row of pixels where the window's content starts (under
  // the window manager's frame) and how far below it the first photos may start.
  std::optional<QRect> grid;
  int windowTop = 0;
  int mostBelowTop = 0;
};

struct Totals {
  int shots = 0;
  int measured = 0;
  int overPictures = 0;
  int faults = 0;
};

std::vector<Shot> readManifests(const QDir& folder, QStringList& errors) {
  std::vector<Shot> shots;
  for (const QString& name : folder.entryList({QStringLiteral("manifest*.jsonl")}, QDir::Files, QDir::Name)) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
      errors << QStringLiteral("%1: cannot be read").arg(name);
      continue;
    }
    int number = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
      ++number;
      if (line.trimmed().isEmpty()) continue;
      const QJsonObject entry = QJsonDocument::fromJson(line).object();
      Shot shot{entry[u"file"].toString(), entry[u"title"].toString(), {}, {}, {}, entry[u"scale"].toDouble(1), {}, 0, 0};
      if (shot.file.isEmpty()) {
        errors << QStringLiteral("%1:%2: a line without a file").arg(name).arg(number);
        continue;
      }
      for (const QJsonValue& about : entry[u"about"].toArray()) shot.about << about.toString();
      const QJsonObject notices = entry[u"notices"].toObject();
      for (auto it = notices.begin(); it != notices.end(); ++it) {
        for (const QJsonValue& text : it.value().toArray()) shot.notices[it.key()] << text.toString();
      }
      for (const QJsonValue& rect : entry[u"disabled"].toArray()) {
        const QJsonArray r = rect.toArray();
        shot.disabled.emplace_back(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
      }
      if (const QJsonObject first = entry[u"firstPhotoRow"].toObject(); !first.isEmpty()) {
        const QJsonArray r = first[u"grid"].toArray();
        shot.grid = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
        shot.windowTop = first[u"windowTop"].toInt();
        shot.mostBelowTop = first[u"most"].toInt();
      }
      shots.push_back(std::move(shot));
    }
  }
  return shots;
}

QStringList withoutFigures(QStringList words) {
  words.removeIf([](const QString& word) { return std::any_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); }); });
  return words;
}

class Checker {
 public:
  Checker(QDir folder, std::vector<Shot> shots, int jobs)
      : _folder(std::move(folder)), _waiting(shots.begin(), shots.end()), _jobs(jobs) {}

  // Runs every shot, then quits the application's loop.
  void start() {
    for (int i = 0; i < _jobs; ++i) _next();
    if (_running == 0) QCoreApplication::quit();
  }
  const Totals& totals() const { return _totals; }

 private:
  void _next() {
    if (_waiting.empty()) return;
    Shot shot = std::move(_waiting.front());
    _waiting.pop_front();
    ++_totals.shots;
    const QString png = _folder.filePath(shot.file);
    if (!QFile::exists(png)) {
      _fault(shot.file, QStringLiteral("the manifest names it, but there is no such shot"));
      return _next();
    }
    ++_running;
    _read(shot.file, png, [this, shot = std::move(shot)](const std::vector<ReadWord>& words) {
      _check(shot, words);
    });
  }

  // Reads the words of `png` with Tesseract and hands them to `then`; a failure is the shot's
  // fault. Either way one reading of those counted in _running ends.
  void _read(const QString& file, const QString& png, std::function<void(const std::vector<ReadWord>&)> then) {
    auto* process = new QProcess;
    prepareTesseract(*process, png);
    QObject::connect(process, &QProcess::finished, process,
                     [this, process, file, then = std::move(then)](int code, QProcess::ExitStatus status) {
      process->deleteLater();
      if (status != QProcess::NormalExit || code != 0) {
        _fault(file, QStringLiteral("Tesseract failed: %1").arg(QString::fromLocal8Bit(process->readAllStandardError()).trimmed()));
      } else {
        then(parseTesseractTsv(process->readAllStandardOutput()));
      }
      --_running;
      _next();
      if (_running == 0) QCoreApplication::quit();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [file](QProcess::ProcessError error) {
      if (error != QProcess::FailedToStart) return;
      std::fprintf(stderr, "shot check: tesseract could not be started (for %s)\n", qPrintable(file));
      QCoreApplication::exit(2);
    });
    process->start();
  }

  // Tesseract misses some headings on a whole screen: light-on-dark ones at the screen's size,
  // and a dialog's heading among the page's text behind it (its page segmentation does not find
  // that block). Before a title counts as not shown it is looked for once more in each quarter of
  // the shot (quarters overlapping by a fifth, so that a title lies whole in one), enlarged twice,
  // light text made dark on light. Only the title is looked for there; the other checks use the
  // shot as it is.
  void _readTitleAgain(const Shot& shot) {
    const QImage image(_folder.filePath(shot.file));
    const bool dark = shot.file.endsWith(QStringLiteral("-dark.png"));
    const int width = image.width() * 3 / 5;
    const int height = image.height() * 3 / 5;
    auto pending = std::make_shared<int>(0);
    auto found = std::make_shared<bool>(false);
    for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - width, 0), QPoint(0, image.height() - height),
                                QPoint(image.width() - width, image.height() - height)}) {
      QImage quarter = image.copy(QRect(corner, QSize(width, height)));
      quarter = quarter.scaled(quarter.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      if (dark) quarter.invertPixels();
      const QString part = _scratch.filePath(QStringLiteral("%1-%2-%3.png").arg(shot.file).arg(corner.x()).arg(corner.y()));
      if (!_scratch.isValid() || !quarter.save(part)) continue;
      ++*pending;
      ++_running;
      _read(shot.file, part, [this, pending, found, file = shot.file, title = shot.title](const std::vector<ReadWord>& words) {
        QStringList read;
        for (const ReadWord& word : words) read << normalisedWords(word.text);
        *found = *found || phraseRead(read, title);
        if (--*pending == 0 && !*found) _fault(file, QStringLiteral("the title \u201c%1\u201d is not read on it").arg(title));
      });
    }
    if (*pending == 0) _fault(shot.file, QStringLiteral("the title \u201c%1\u201d is not read on it").arg(shot.title));
  }

  void _check(const Shot& shot, const std::vector<ReadWord>& words) {
    QStringList read;
    for (const ReadWord& word : words) read << normalisedWords(word.text);
    if (!phraseRead(read, shot.title)) _readTitleAgain(shot);
    const QStringList readWithoutFigures = withoutFigures(read);
    for (const auto& [name, texts] : shot.notices) {
      if (shot.about.contains(name)) continue;
      for (const QString& text : texts) {
        // Figures change from shot to shot (a count, a progress); the words around them do not.
        const QStringList probe = withoutFigures(normalisedWords(text)).mid(0, kNoticeProbeWords);
        if (probe.size() < 2 || !phraseRead(readWithoutFigures, probe.join(u' '))) continue;
        _fault(shot.file, QStringLiteral("shows %1 (\u201c%2\u201d), which this stop is not about").arg(name, text));
      }
    }
    _checkContrast(shot, words);
    _checkFirstPhotoRow(shot);
  }

  void _checkFirstPhotoRow(const Shot& shot) {
    if (!shot.grid) return;
    const QImage image = QImage(_folder.filePath(shot.file)).convertToFormat(QImage::Format_RGB32);
    const std::optional<int> row = firstPhotoRow(image, *shot.grid);
    if (!row) return _fault(shot.file, QStringLiteral("no row of photos is found in the grid's area"));
    const int below = *row - shot.windowTop;
    // The measure itself, fault or not: what a run reports of the page's chrome.
    std::printf("shot check: %s: the first row of photos starts %d px below the window's top\n", qPrintable(shot.file),
                below);
    if (below <= shot.mostBelowTop) return;
    _fault(shot.file, QStringLiteral("the first row of photos starts %1 px below the window's top, more than %2 px")
                          .arg(below)
                          .arg(shot.mostBelowTop));
  }

  void _checkContrast(const Shot& shot, const std::vector<ReadWord>& words) {
    const QImage image = QImage(_folder.filePath(shot.file)).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return _fault(shot.file, QStringLiteral("the shot cannot be read as an image"));
    for (const ReadWord& word : words) {
      const auto letters = std::count_if(word.text.begin(), word.text.end(), [](QChar c) { return c.isLetter(); });
      if (word.confidence < kSureConfidence || letters < 2) continue;
      // WCAG asks no contrast of the text of inactive controls.
      if (std::any_of(shot.disabled.begin(), shot.disabled.end(), [&](const QRect& r) { return r.intersects(word.box); })) {
        continue;
      }
      const std::optional<WordContrast> contrast = measureWord(image, word.box);
      if (!contrast) {
        ++_totals.overPictures;
        continue;
      }
      ++_totals.measured;
      const double bar = isLargeText(word.text, word.box.height(), shot.scale) ? 3.0 : 4.5;
      if (contrast->ratio >= bar) continue;
      _fault(shot.file, QStringLiteral("\u201c%1\u201d at (%2, %3) has a contrast of %4:1 (%5 on %6), under %7:1")
                            .arg(word.text)
                            .arg(word.box.x())
                            .arg(word.box.y())
                            .arg(contrast->ratio, 0, 'f', 2)
                            .arg(QColor(contrast->text).name(), QColor(contrast->background).name())
                            .arg(bar));
    }
  }

  void _fault(const QString& file, const QString& fault) {
    ++_totals.faults;
    std::printf("%s: %s\n", qPrintable(file), qPrintable(fault));
    std::fflush(stdout);
  }

  QDir _folder;
  QTemporaryDir _scratch;
  std::deque<Shot> _waiting;
  int _jobs;
  int _running = 0;
  Totals _totals;
};

}  // namespace
}  // namespace zentu::tour

int main(int argc, char** argv) {
  using namespace zentu::tour;
  QCoreApplication application(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Checks the screen tour's shots: titles, notices and contrast."));
  const QCommandLineOption jobs(QStringLiteral("jobs"), QStringLiteral("Shots read at once (default: the cores)."),
                                QStringLiteral("n"), QString::number(QThread::idealThreadCount()));
  parser.addOption(jobs);
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The tour's folder of shots and manifests."));
  parser.process(application);
  if (parser.positionalArguments().size() != 1) {
    std::fprintf(stderr, "shot check: give the folder of the shots\n");
    return 2;
  }
  const QDir folder(parser.positionalArguments().front());
  QStringList errors;
  std::vector<Shot> shots = readManifests(folder, errors);
  for (const QString& error : errors) std::fprintf(stderr, "shot check: %s\n", qPrintable(error));
  if (shots.empty()) {
    std::fprintf(stderr, "shot check: no manifest lines in %s\n", qPrintable(folder.absolutePath()));
    return 2;
  }
  Checker checker(folder, std::move(shots), std::max(1, parser.value(jobs).toInt()));
  QTimer::singleShot(0, &application, [&checker] { checker.start(); });
  const int code = application.exec();
  if (code != 0) return code;
  const Totals& totals = checker.totals();
  std::printf("shot check: %d shots, %d words measured (%d over pictures left out), %d faults\n", totals.shots,
              totals.measured, totals.overPictures, totals.faults + int(errors.size()));
  return totals.faults == 0 && errors.isEmpty() ? 0 : 1;
}
