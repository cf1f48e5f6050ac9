// SPDX-License-Identifier: GPL-3.0-or-later
// A library in the application's place that lacks the application's entry.

extern "C" __attribute__((visibility("default"))) int zentu_not_the_entry() { return 0; }
