// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz targets' entry points in the ordinary build: each runs over its seed corpus and over
// a few inputs made here that once hurt the readers (too deep, too many members), so that every
// build exercises what the fuzzers explore at length.

#include "fuzz_entries.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zentu::fuzz {
namespace {

struct Target {
  const char* name;
  std::function<int(const std::uint8_t*, std::size_t)> entry;
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

int run(const Target& target, const QByteArray& input) {
  return target.entry(reinterpret_cast<const std::uint8_t*>(input.constData()), static_cast<std::size_t>(input.size()));
}

std::vector<QByteArray> madeInputs() {
  QByteArray wide = "{";
  for (int i = 0; i < 80'000; ++i) wide += "\"m" + QByteArray::number(i) + "\":0,";
  wide += "\"m0\":1}";
  return {
      QByteArray(200'000, '[') + QByteArray(200'000, ']'),
      "{\"requests\":[{\"id\":" + QByteArray(200'000, '[') + "}]}",
      wide,
      QByteArray(),
      QByteArray("\xff\xfe\x00", 3),
  };
}

class CorpusReplayTest : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplayTest, EntryReadsEverySeedAndEveryMadeInput) {
  const QDir seeds(QStringLiteral(ZENTU_FUZZ_CORPUS_DIR "/") + QLatin1String(GetParam().name));
  const QStringList names = seeds.entryList(QDir::Files, QDir::Name);
  EXPECT_GE(names.size(), 3) << "seed corpus missing in " << seeds.path().toStdString();
  for (const QString& name : names) {
    QFile file(seeds.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    EXPECT_EQ(run(GetParam(), file.readAll()), 0) << name.toStdString();
  }
  for (const QByteArray& input : madeInputs()) EXPECT_EQ(run(GetParam(), input), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplayTest,
                         ::testing::Values(Target{"api_replies", apiReplies}, Target{"filter_plan", filterPlans},
                                           Target{"stored_json", storedJson},
                                           Target{"standard_codec", standardCodec},
                                           Target{"ffprobe_json", ffprobeJson},
                                           Target{"heif_container", heifContainer},
                                           Target{"handoff_code", handoffCode}, Target{"vector_blob", vectorBlob}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::fuzz
