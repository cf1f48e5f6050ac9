// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Marks a scan loop to be built twice on x86-64 Linux with clang, for AVX2 and for the baseline,
// the one to run chosen at load time: wider registers take more values per step.
#if defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ZENTU_SCAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZENTU_SCAN_CLONES
#endif
