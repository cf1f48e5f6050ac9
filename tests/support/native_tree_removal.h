// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Removes a folder tree by the bytes of its names when it goes out of scope. Qt cannot spell a
// name that is not UTF-8, so QTemporaryDir leaves such files (and their folders) behind; tests
// that make them remove their tree with this before the temporary folder goes.

#include <QByteArray>

#include <ftw.h>
#include <stdio.h>

namespace zentu::testing {

class NativeTreeRemoval {
 public:
  explicit NativeTreeRemoval(QByteArray folder) : _folder(std::move(folder)) {}
  ~NativeTreeRemoval() {
    ::nftw(_folder.constData(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  NativeTreeRemoval(const NativeTreeRemoval&) = delete;
  NativeTreeRemoval& operator=(const NativeTreeRemoval&) = delete;

 private:
  QByteArray _folder;
};

}  // namespace zentu::testing
