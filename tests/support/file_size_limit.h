// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A full disk without mounting one: while a FileSizeLimit lives, no regular file of this
// process can grow past `bytes`. SIGXFSZ is ignored meanwhile, so a write past the limit fails
// with EFBIG (or is cut short) instead of killing the process, much as one on a full disk
// fails with ENOSPC. The limit is the whole process's: the other threads' writes meet it too.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace zentu::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    _savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    _active = ::getrlimit(RLIMIT_FSIZE, &_saved) == 0;
    rlimit limited = _saved;
    limited.rlim_cur = bytes;
    _active = _active && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    EXPECT_TRUE(_active) << "cannot limit the file size";
  }
  ~FileSizeLimit() {
    if (_active) ::setrlimit(RLIMIT_FSIZE, &_saved);
    std::signal(SIGXFSZ, _savedHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit _saved{};
  void (*_savedHandler)(int) = SIG_DFL;
  bool _active = false;
};

}  // namespace zentu::testing
