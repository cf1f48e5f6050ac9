// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The entry points of the fuzz targets. Each takes arbitrary bytes, hands them to readers of
// what comes from outside (JSON, messages, probe output, file containers, pasted codes, stored
// blobs), and stops the process (through a sanitizer, or a trap for a broken promise of the
// readers) only for a real fault; a refusal of the input is no fault.
//
// Built twice: under libFuzzer, where ZENTU_LIBFUZZER makes each file its own target, and in the
// ordinary test build, where corpus_replay_test.cpp runs them over the seed corpus.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zentu::fuzz {

int apiReplies(const std::uint8_t* data, std::size_t size);
int filterPlans(const std::uint8_t* data, std::size_t size);
int storedJson(const std::uint8_t* data, std::size_t size);
int standardCodec(const std::uint8_t* data, std::size_t size);
int ffprobeJson(const std::uint8_t* data, std::size_t size);
int heifContainer(const std::uint8_t* data, std::size_t size);
int handoffCode(const std::uint8_t* data, std::size_t size);
int vectorBlob(const std::uint8_t* data, std::size_t size);

// Ends the process, naming the promise that a reader broke.
[[noreturn]] inline void brokenPromise(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace zentu::fuzz
