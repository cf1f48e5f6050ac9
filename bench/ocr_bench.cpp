// SPDX-License-Identifier: GPL-3.0-or-later
// Text in photos: pictures read per second by the recogniser on 4 worker threads (one Tesseract
// engine each, as the queue runs them) beside the `tesseract` command on the same pictures, 4 at
// a time, in the same run; the words found by each, and the process's peak memory.
//
// The pictures are tests/fixtures/make_ocr_images.sh's (made on first use into the build folder),
// read `--rounds` times over (3 by default). The command runs with OMP_THREAD_LIMIT=1, its best
// case beside 3 others: with its default team of threads it took a minute a picture on a busy
// machine, which would measure the machine's load rather than the reading.
//
//   ocr_bench [--rounds N]

#include "app/services/inference/text_languages.h"
#include "app/services/inference/text_recognizer.h"
#include "support/ocr_images.h"
#include "support/peak_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace zentu {
namespace {

constexpr int kWorkers = 4;

// What one reading gives: the picture's words, lower case.
using ReadOne = std::function<QSet<QString>(const QString& path)>;

struct RunResult {
  double seconds = 0;
  int wordsFound = 0;
  int wordsExpected = 0;
};

// Each of kWorkers threads takes the next picture until none is left; `makeReader` is called on
// the worker's own thread, so that each has its own engine.
RunResult runOnWorkers(const std::vector<testing::OcrImage>& images, int rounds,
                       const std::function<ReadOne()>& makeReader) {
  std::vector<const testing::OcrImage*> order;
  for (int r = 0; r < rounds; ++r) {
    for (const testing::OcrImage& image : images) order.push_back(&image);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> found{0};
  std::atomic<int> expected{0};
  QElapsedTimer timer;
  timer.start();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      const ReadOne read = makeReader();
      for (std::size_t at = next++; at < order.size(); at = next++) {
        const QSet<QString> words = read(order[at]->path);
        for (const QString& word : order[at]->words) {
          ++expected;
          if (words.contains(word.toLower())) ++found;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return RunResult{timer.nsecsElapsed() / 1e9, found.load(), expected.load()};
}

QSet<QString> lowerWords(const QStringList& words) {
  QSet<QString> set;
  for (const QString& word : words) set.insert(word.toLower());
  return set;
}

int run(int rounds) {
  const std::vector<testing::OcrImage> images = testing::readOcrImages(testing::ocrFixtureFolder());
  const QString tessdata = defaultTessdataDir(qEnvironmentVariable("TESSDATA_PREFIX"));
  const std::size_t pictures = images.size() * static_cast<std::size_t>(rounds);
  std::printf("%zu pictures (%zu x %d rounds), %d workers\n", pictures, images.size(), rounds, kWorkers);

  const std::optional<qint64> before = testing::resetPeakKiB();
  const RunResult ours = runOnWorkers(images, rounds, [&tessdata]() -> ReadOne {
    auto recognizer = std::make_shared<TextRecognizer>(tessdata, QStringLiteral("eng"));
    return [recognizer](const QString& path) {
      QStringList words;
      for (const RecognisedWord& word : recognizer->read(QImage(path))) words << word.text;
      return lowerWords(words);
    };
  });
  const std::optional<qint64> peak = testing::peakKiB();

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  const RunResult command = runOnWorkers(images, rounds, [&environment]() -> ReadOne {
    return [&environment](const QString& path) {
      QProcess tesseract;
      tesseract.setProcessEnvironment(environment);
      tesseract.start(QStringLiteral("tesseract"),
                      {path, QStringLiteral("stdout"), QStringLiteral("-c"), QStringLiteral("thresholding_method=2")});
      tesseract.waitForFinished(600'000);
      return lowerWords(QString::fromUtf8(tesseract.readAllStandardOutput()).simplified().split(u' '));
    };
  });

  const double oursRate = static_cast<double>(pictures) / ours.seconds;
  const double commandRate = static_cast<double>(pictures) / command.seconds;
  std::printf("recogniser, 4 threads:     %.2f pictures/s (%.1f s), words %d/%d\n", oursRate, ours.seconds,
              ours.wordsFound, ours.wordsExpected);
  std::printf("tesseract command, 4 at once: %.2f pictures/s (%.1f s), words %d/%d\n", commandRate, command.seconds,
              command.wordsFound, command.wordsExpected);
  std::printf("ratio: %.2fx the command\n", oursRate / commandRate);
  if (before && peak) {
    std::printf("peak resident size while reading: %.0f MiB (%.0f MiB before)\n", *peak / 1024.0, *before / 1024.0);
  }
  return 0;
}

}  // namespace
}  // namespace zentu

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--rounds") && i + 1 < argc) {
      rounds = QString::fromLocal8Bit(argv[++i]).toInt();
    } else {
      std::fprintf(stderr, "usage: ocr_bench [--rounds N]\n");
      return 2;
    }
  }
  if (rounds < 1) {
    std::fprintf(stderr, "--rounds takes a whole number above 0\n");
    return 2;
  }
  return zentu::run(rounds);
}
