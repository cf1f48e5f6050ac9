// SPDX-License-Identifier: GPL-3.0-or-later
// The speech front end: the shipped filter bank made again from its definition, the filter
// file's checks, the 400-point transform against a plain double-precision DFT, the spectrogram
// against a second implementation in numpy (tests/fixtures/whisper_mel_reference.py) over a table
// of clips, and the WAV reader on files written byte by byte and on streams that arrive in pieces.

#include "shared/whisper_mel.h"

#include "shared/wav_stream_decoder.h"
#include "support/python_script.h"

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zentu {
namespace {

const QString kFixtures = QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures");
const QString kShippedFilters = QStringLiteral(ZENTU_SOURCE_DIR "/assets/models/whisper_mel_filters.bin");

using testing::readFile;

bool runPython(const QStringList& arguments) {
  QProcess python;
  python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  python.start(QStringLiteral("/usr/bin/python3"), arguments);
  if (!python.waitForStarted() || !python.waitForFinished(300'000) || python.exitStatus() != QProcess::NormalExit ||
      python.exitCode() != 0) {
    ADD_FAILURE() << "python3 " << arguments.join(' ').toStdString() << " failed";
    return false;
  }
  return true;
}

template <typename T>
std::vector<T> readRaw(const QString& path) {
  const std::string bytes = readFile(path);
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

std::string header(std::uint32_t bands, std::uint32_t bins) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &bands, 4);
  std::memcpy(bytes.data() + 4, &bins, 4);
  return bytes;
}

WhisperMel shippedMel() { return WhisperMel::fromAssetBytes(readFile(kShippedFilters)); }

// ---- the filter bank

TEST(WhisperMelFilters, ShippedAssetIsTheScriptsOutput) {
  QTemporaryDir folder;
  const QString made = folder.filePath(QStringLiteral("filters.bin"));
  ASSERT_TRUE(runPython({kFixtures + QStringLiteral("/make_whisper_mel_filters.py"), made}));
  const std::string shipped = readFile(kShippedFilters);
  EXPECT_EQ(shipped.size(), WhisperMel::kAssetSize);
  EXPECT_TRUE(shipped == readFile(made)) << "assets/models/whisper_mel_filters.bin differs from the script's output";
}

TEST(WhisperMelFilters, AreSlaneyTrianglesOfEqualArea) {
  const WhisperMel mel = shippedMel();
  const auto weights = mel.weights();
  // The first band's only weight: bin 1 (40 Hz) on the way down from its peak at 37.2 Hz, times
  // 2 / 74.5 Hz, as in the bank the model was trained with.
  EXPECT_NEAR(weights[1], 0.02486259f, 1e-7f);
  for (std::size_t m = 0; m < WhisperMel::kBands; ++m) {
    const float* row = weights.data() + m * WhisperMel::kBins;
    std::size_t rises = 0;
    bool falling = false;
    for (std::size_t k = 0; k < WhisperMel::kBins; ++k) {
      EXPECT_GE(row[k], 0.0f) << "band " << m << " bin " << k;
      if (k > 0 && row[k] < row[k - 1]) falling = true;
      if (k > 0 && row[k] > row[k - 1]) {
        EXPECT_FALSE(falling) << "band " << m << " rises again at bin " << k;
        ++rises;
      }
    }
    EXPECT_GE(rises + (row[0] > 0 ? 1 : 0), 1u) << "band " << m << " is empty";
  }
}

TEST(WhisperMelFilters, MalformedFilesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  std::string oneShort = readFile(kShippedFilters);
  oneShort.pop_back();
  const std::vector<Case> cases = {
      {"empty", "", "mel filterbank asset too small: 0 bytes"},
      {"seven bytes", std::string(7, '\0'), "mel filterbank asset too small: 7 bytes"},
      {"one byte short", oneShort, "mel filterbank size mismatch: got 64327, expected 64328 for [80, 201]"},
      {"header only", header(80, 201), "mel filterbank size mismatch: got 8, expected 64328 for [80, 201]"},
      {"128 bands", header(128, 201) + std::string(128 * 201 * 4, '\0'),
       "mel filterbank n_mels=128 does not match constant 80"},
      {"200 bins", header(80, 200) + std::string(80 * 200 * 4, '\0'),
       "mel filterbank n_freq_bins=200 does not match constant 201"},
      {"nothing at all", header(0, 0), "mel filterbank n_mels=0 does not match constant 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      WhisperMel::fromAssetBytes(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// ---- the 400-point transform

struct Spectrum {
  std::vector<float> re = std::vector<float>(400), im = std::vector<float>(400);
};

Spectrum transform(const std::vector<float>& input) {
  Spectrum out;
  FrameDft().forward(input, out.re, out.im);
  return out;
}

TEST(FrameDftTest, ImpulseAndConstant) {
  std::vector<float> impulse(400, 0.0f);
  impulse[0] = 1.0f;
  const Spectrum flat = transform(impulse);
  for (std::size_t k = 0; k < 400; ++k) {
    EXPECT_NEAR(flat.re[k], 1.0f, 1e-6f) << k;
    EXPECT_NEAR(flat.im[k], 0.0f, 1e-6f) << k;
  }
  const Spectrum dc = transform(std::vector<float>(400, 1.0f));
  EXPECT_NEAR(dc.re[0], 400.0f, 1e-4f);
  EXPECT_NEAR(dc.im[0], 0.0f, 1e-4f);
  for (std::size_t k = 1; k < 400; ++k) {
    EXPECT_NEAR(dc.re[k], 0.0f, 1e-4f) << k;
    EXPECT_NEAR(dc.im[k], 0.0f, 1e-4f) << k;
  }
}

// Random frames (and single-bin sinusoids, which catch a misplaced twiddle) against the DFT's
// definition summed in double: every bin within 1e-6 of the largest magnitude, which is a few
// float32 roundings per pass.
TEST(FrameDftTest, AgreesWithTheDefinition) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal;
  std::vector<std::vector<float>> inputs;
  for (int i = 0; i < 20; ++i) {
    std::vector<float> x(400);
    for (float& v : x) v = normal(random);
    inputs.push_back(x);
  }
  for (const int bin : {1, 3, 37, 100, 199, 200}) {
    std::vector<float> x(400);
    for (int n = 0; n < 400; ++n) x[n] = static_cast<float>(std::cos(2 * std::numbers::pi * bin * n / 400.0 + 0.3));
    inputs.push_back(x);
  }
  for (std::size_t c = 0; c < inputs.size(); ++c) {
    const auto& x = inputs[c];
    const Spectrum got = transform(x);
    std::vector<double> wantRe(400), wantIm(400);
    double largest = 0;
    for (int k = 0; k < 400; ++k) {
      for (int n = 0; n < 400; ++n) {
        const double angle = -2 * std::numbers::pi * ((k * n) % 400) / 400.0;
        wantRe[k] += x[n] * std::cos(angle);
        wantIm[k] += x[n] * std::sin(angle);
      }
      largest = std::max(largest, std::hypot(wantRe[k], wantIm[k]));
    }
    for (int k = 0; k < 400; ++k) {
      EXPECT_NEAR(got.re[k], wantRe[k], 1e-6 * largest) << "input " << c << " bin " << k;
      EXPECT_NEAR(got.im[k], wantIm[k], 1e-6 * largest) << "input " << c << " bin " << k;
    }
  }
}

TEST(FrameDftTest, RefusesOtherLengths) {
  std::vector<float> re(400), im(400), shortOut(399);
  try {
    FrameDft().forward(std::vector<float>(512), re, im);
    ADD_FAILURE() << "accepted 512 values";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "input length 512 \u2260 400");
  }
  try {
    FrameDft().forward(std::vector<float>(400), re, shortOut);
    ADD_FAILURE() << "accepted a short output";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "output buffers must be length \u2265 400");
  }
}

// ---- the spectrogram

TEST(WhisperMelLog10, MatchesTheLibraryLogarithm) {
  float worst = 0;
  for (double v = 1e-10; v < 1e12; v *= 1.0007) {
    const float value = static_cast<float>(v);
    const float got = fastLog10(value);
    worst = std::max(worst, std::abs(got - static_cast<float>(std::log10(static_cast<double>(value)))));
  }
  // Two units in the last place of the largest results (|log10| up to 12).
  EXPECT_LE(worst, 2e-6f);
  EXPECT_EQ(fastLog10(1.0f), 0.0f);
  EXPECT_NEAR(fastLog10(1e-10f), -10.0f, 1e-6f);
}

TEST(WhisperMelSpectrogram, SilenceIsTheFloorEverywhere) {
  const WhisperMel mel = shippedMel();
  for (const std::size_t length : {std::size_t{0}, std::size_t{480'000}}) {
    const std::vector<float> out = mel.computeLogMel(std::vector<float>(length, 0.0f));
    ASSERT_EQ(out.size(), WhisperMel::kOutputSize);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], -1.5f) << i;
  }
}

// A clip of 1,000 samples: every frame whose window lies wholly in the zeros after it holds
// the floor, the larger of -10 and (largest - 8), mapped by (v + 4) / 4.
TEST(WhisperMelSpectrogram, FramesPastAShortClipHoldTheFloor) {
  const WhisperMel mel = shippedMel();
  std::vector<float> clip(1000);
  for (std::size_t n = 0; n < clip.size(); ++n) clip[n] = 0.5f * static_cast<float>(std::sin(0.3 * static_cast<double>(n)));
  const std::vector<float> out = mel.computeLogMel(clip);
  float largest = -100;
  for (const float v : out) largest = std::max(largest, v);
  const float floor = std::max(-1.5f, largest - 2.0f);  // (largest - 8 + 4) / 4 = largest' - 2
  // Frame f covers samples 160 f - 200 ... 160 f + 199; from f = 8 on it is past sample 999.
  for (std::size_t m = 0; m < WhisperMel::kBands; ++m)
    for (std::size_t f = 8; f < WhisperMel::kFrames; ++f)
      ASSERT_NEAR(out[m * WhisperMel::kFrames + f], floor, 1e-6f) << m << ", " << f;
  EXPECT_GT(largest, floor + 1.0f);
}

// A non-finite sample is not checked: the frames that see it come out NaN, the rest as usual.
TEST(WhisperMelSpectrogram, NonFiniteSamplesPassThrough) {
  const WhisperMel mel = shippedMel();
  std::vector<float> clip(480'000, 0.0f);
  for (std::size_t n = 0; n < clip.size(); ++n) clip[n] = 0.1f * static_cast<float>(std::sin(0.05 * static_cast<double>(n)));
  clip[16'000] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> out = mel.computeLogMel(clip);
  // Sample 16,000 lies in the windows of frames 99 ... 101 (centres 15,840 ... 16,160).
  for (std::size_t f : {std::size_t{98}, std::size_t{99}, std::size_t{101}, std::size_t{102}}) {
    const bool seesIt = f >= 99 && f <= 101;
    EXPECT_EQ(std::isnan(out[40 * WhisperMel::kFrames + f]), seesIt) << f;
  }
  EXPECT_TRUE(std::isfinite(out[0]));
}

// The table of clips against the numpy reference, written from the description alone and
// computed in double precision. The program works in float32 throughout: its transform is off by
// a few 1e-7 of a frame's loudest bin, so a bin 1e-4 below it in amplitude (1e-8 in power, the
// most the floor of largest - 8 lets through) carries a relative power error of about 1e-3 at
// worst, which log10 and the division by 4 turn into about 1e-4. That bound is the tolerance;
// the measured worst cases (printed) are near 2e-5, against values spread over 2 units, and far
// below what the encoder's half-precision weights resolve. Silence must be exact.
TEST(WhisperMelSpectrogram, AgreesWithTheNumpyReference) {
  QTemporaryDir folder;
  ASSERT_TRUE(runPython({kFixtures + QStringLiteral("/whisper_mel_reference.py"), QStringLiteral("clips"), folder.path()}));
  const WhisperMel mel = shippedMel();
  struct Clip {
    const char* name;
    std::size_t minimumSamples;
    double tolerance;
  };
  const std::vector<Clip> clips = {
      {"silence", 480'000, 0.0},  {"tone", 480'000, 1e-4},        {"speech", 16'000, 1e-4},
      {"short", 1'000, 1e-4},      {"under_window", 300, 1e-4},    {"long", 720'000, 1e-4},
      {"faint", 480'000, 1e-4},
  };
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.name);
    const QString samplesPath = folder.filePath(QString::fromLatin1(clip.name) + QStringLiteral(".f32"));
    const QString referencePath = folder.filePath(QString::fromLatin1(clip.name) + QStringLiteral(".ref"));
    ASSERT_TRUE(runPython({kFixtures + QStringLiteral("/whisper_mel_reference.py"), QStringLiteral("logmel"),
                           kShippedFilters, samplesPath, referencePath}));
    const auto samples = readRaw<float>(samplesPath);
    const auto reference = readRaw<double>(referencePath);
    ASSERT_GE(samples.size(), clip.minimumSamples);
    ASSERT_EQ(reference.size(), WhisperMel::kOutputSize);
    const std::vector<float> out = mel.computeLogMel(samples);
    ASSERT_EQ(out.size(), WhisperMel::kOutputSize);
    double worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double difference = std::abs(out[i] - reference[i]);
      if (difference > worst) {
        worst = difference;
        worstAt = i;
      }
    }
    std::printf("[          ] %-12s largest difference %.3g at band %zu, frame %zu\n", clip.name, worst,
                worstAt / WhisperMel::kFrames, worstAt % WhisperMel::kFrames);
    EXPECT_LE(worst, clip.tolerance);
  }
}

// ---- the WAV reader

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The canonical 44-byte header of one format (16-byte fmt chunk), then the data chunk.
std::string wav(std::uint16_t formatTag, std::uint16_t bits, const std::string& data,
                std::optional<std::uint32_t> declaredSize = std::nullopt) {
  const std::uint16_t blockAlign = bits / 8;
  return "RIFF" + le32(static_cast<std::uint32_t>(36 + data.size())) + "WAVE" + "fmt " + le32(16) + le16(formatTag) +
         le16(1) + le32(16'000) + le32(16'000u * blockAlign) + le16(blockAlign) + le16(bits) + "data" +
         le32(declaredSize.value_or(static_cast<std::uint32_t>(data.size()))) + data;
}

std::string floats(std::initializer_list<float> values) {
  std::string out;
  for (const float v : values) out += le32(std::bit_cast<std::uint32_t>(v));
  return out;
}

struct WavCase {
  const char* name;
  std::string bytes;
  std::vector<float> samples;
};

std::vector<WavCase> extractorFormats() {
  const std::string pcm = le16(32767) + le16(0x8000) + le16(0) + le16(16384);
  // A chunk between the format and the data chunk is stepped over by its size.
  const std::string listChunk = "LIST" + le32(4) + "INFO";
  std::string withList = wav(3, 32, floats({0.25f}));
  withList.insert(36, listChunk);
  std::string noData = wav(3, 32, floats({0.5f}));
  noData.replace(36, 4, "junk");
  return {
      {"43 bytes", wav(3, 32, "").substr(0, 43), {}},
      {"44-byte header, empty data", wav(3, 32, ""), {}},
      {"no data chunk", noData, {}},
      {"float32", wav(3, 32, floats({0.5f, -1.0f, 1e-3f})), {0.5f, -1.0f, 1e-3f}},
      {"float32 past the file's end", wav(3, 32, floats({0.5f, 0.25f}), 1000), {0.5f, 0.25f}},
      {"float32, trailing partial sample", wav(3, 32, floats({0.5f}) + "\x01\x02", 6), {0.5f}},
      {"pcm16", wav(1, 16, pcm), {1.0f, static_cast<float>(-32768 / 32767.0), 0.0f, static_cast<float>(16384 / 32767.0)}},
      {"pcm16, odd byte count", wav(1, 16, le16(32767) + "\x05"), {1.0f}},
      {"a chunk before the data", withList, {0.25f}},
  };
}

TEST(WhisperWav, ReadsTheExtractorsFormats) {
  for (const WavCase& c : extractorFormats()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseWavFloat32Mono16k(c.bytes), c.samples);
  }
}

TEST(WhisperWav, BytesArrivingInPiecesOfAnySizeGiveTheSameSamples) {
  for (const WavCase& c : extractorFormats()) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{40}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      WavStreamDecoder decoder;
      std::vector<float> samples;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) decoder.feed(std::string_view(c.bytes).substr(at, piece), samples);
      EXPECT_EQ(samples, c.samples);
    }
  }
}

TEST(WhisperWav, AStreamOfUnknownLengthIsReadToItsEndAndADeclaredOneToItsSize) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> declared;
    std::size_t samplesSent;
    std::optional<std::uint64_t> declaredBytes;
    std::size_t samplesRead;
    bool finished;
  };
  // 300,000 samples: more than a window, fed as a pipe brings them.
  for (const Case& c : {Case{"unknown length", kWavUnknownSize, 300'000, std::nullopt, 300'000, false},
                        Case{"declared, shorter than sent", 4'000u, 300'000, 4'000u, 1'000, true},
                        Case{"declared, longer than sent", 4'000'000u, 300'000, 4'000'000u, 300'000, false}}) {
    SCOPED_TRACE(c.name);
    std::string data(c.samplesSent * 4, '\0');
    for (std::size_t i = 0; i < c.samplesSent; ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(i));
      std::memcpy(data.data() + 4 * i, &bits, 4);
    }
    const std::string bytes = wav(3, 32, data, c.declared);
    WavStreamDecoder decoder;
    std::vector<float> samples;
    for (std::size_t at = 0; at < bytes.size(); at += 65'536) decoder.feed(std::string_view(bytes).substr(at, 65'536), samples);
    EXPECT_TRUE(decoder.dataStarted() || decoder.finished());
    EXPECT_EQ(decoder.dataOffset(), 44u);
    EXPECT_EQ(decoder.declaredDataBytes(), c.declaredBytes);
    EXPECT_EQ(decoder.finished(), c.finished);
    ASSERT_EQ(samples.size(), c.samplesRead);
    EXPECT_EQ(samples.back(), static_cast<float>(c.samplesRead - 1));
  }
}

TEST(WhisperWav, RefusesOtherEncodings) {
  struct Case {
    std::uint16_t tag, bits;
    const char* message;
  };
  for (const Case& c : {Case{1, 24, "unsupported WAV format: formatTag=1 bitsPerSample=24"},
                        Case{1, 8, "unsupported WAV format: formatTag=1 bitsPerSample=8"},
                        Case{3, 64, "unsupported WAV format: formatTag=3 bitsPerSample=64"},
                        Case{0xfffe, 32, "unsupported WAV format: formatTag=65534 bitsPerSample=32"}}) {
    try {
      parseWavFloat32Mono16k(wav(c.tag, c.bits, std::string(12, '\0')));
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zentu
