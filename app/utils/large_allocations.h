// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The C library's allocator keeps freed blocks of up to 32 MB for the thread that used them, to
// hand them out again quickly. Picture work makes such blocks on every worker thread (a large
// file's bytes, the passes of a resize), so a scan's memory would grow with the number of
// threads, past any budget of pixels. Called once at start, this sends every block of 4 MB or
// more straight to the system and back, which costs little beside the work done in it; smaller
// blocks stay with their thread's heap, which keeps up to 8 MB free for the next picture instead
// of giving back every page above 128 kB at each free and taking it again, fault by fault, for
// the next one (with many threads each such give-back also interrupts every core the process
// runs on).
namespace zentu {

void returnLargeAllocationsToTheSystem();

}  // namespace zentu
