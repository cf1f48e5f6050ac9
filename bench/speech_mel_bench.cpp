// SPDX-License-Identifier: GPL-3.0-or-later
// The speech front end: the log-mel spectrogram of one 30 s chunk (480,000 samples of noise) with
// the shipped filter bank, next to the numpy implementation of the tests
// (tests/fixtures/whisper_mel_reference.py, double precision, numpy's own transform) on the same
// core in the same run. The process is pinned to one core before anything runs and the Python
// child inherits it, with its numerical libraries held to one thread. A transcription computes
// one spectrogram per 30 s of video on the speech worker's thread.
//
// Each figure is the median of 51 runs after one warm-up run. The program's spectrogram is timed
// into a new vector (a fresh allocation, whose pages the kernel maps on first touch) and into a
// buffer kept between calls, as a transcription can keep the encoder's input.

#include "shared/whisper_mel.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 51;

std::string readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace

int main() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");

  const char* filters = ZENTU_SOURCE_DIR "/assets/models/whisper_mel_filters.bin";
  const auto mel = zentu::WhisperMel::fromAssetBytes(readFile(filters));
  std::vector<float> samples(zentu::WhisperMel::kChunkSamples);
  std::mt19937 random(1);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  for (float& v : samples) v = normal(random);

  float sink = 0;
  const auto median = [&](const auto& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
      const auto start = Clock::now();
      work();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  const double fresh = median([&] { sink += mel.computeLogMel(samples)[0]; });
  std::vector<float> buffer(zentu::WhisperMel::kOutputSize);
  const double reused = median([&] {
    mel.computeLogMel(samples, buffer);
    sink += buffer[0];
  });
  std::printf("log-mel of 30 s, one core: %.2f ms into a new vector, %.2f ms into a reused buffer\n", fresh, reused);

  const std::string command = "/usr/bin/python3 " ZENTU_SOURCE_DIR "/tests/fixtures/whisper_mel_reference.py bench " +
                              std::string(filters) + " " + std::to_string(kRuns);
  if (FILE* python = popen(command.c_str(), "r")) {
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, python) != nullptr;
    if (pclose(python) == 0 && read)
      std::printf("  numpy reference, same core: %.2f ms\n", std::atof(line));
    else
      std::printf("  numpy reference failed\n");
  }
  return sink == 12345.0f ? 1 : 0;
}
