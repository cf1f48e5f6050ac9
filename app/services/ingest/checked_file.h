// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A media file held open from the moment indexing judged it until its item is done. Which part
// of the library a file belongs to is told by the identity of what was opened (see
// PrivateFileIdentities); a step that opened the file again by its name could meet another file
// there (the name renamed away, replaced, or linked to a private file meanwhile) and put that
// file's pixels or position on the public side. So every later step of the item reads through
// this object: a reader of its own through the open descriptor, a name that leads to the open
// file for a library that opens files only by name, and the descriptor itself handed to a tool
// process.

#include "app/services/ingest/private_file_identities.h"
#include "app/utils/native_path.h"

#include <QString>

#include <memory>

#include <sys/stat.h>

class QFile;

namespace zentu {

class CheckedFile {
 public:
  // Opens what `path` leads to (links followed) for reading, without waiting: a FIFO swapped in
  // must not hold the caller waiting for a writer. Any kind of file is opened; its status says
  // which. None when it cannot be opened, with the system's error number in `error`. Blocking.
  static std::shared_ptr<const CheckedFile> open(const QString& path, int* error = nullptr);

  ~CheckedFile();
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  // The name it was opened by: for messages and for what the name says (its extension), never
  // to read the file by.
  const QString& path() const { return _path; }
  // As read from the open file when it was opened.
  const struct stat& status() const { return _status; }
  FileId id() const { return fileIdOf(_status); }
  int descriptor() const { return _descriptor; }

  // A name of the open file in this process's descriptor folder: whatever happens to the name
  // it was opened by, this leads to the file that was opened, for as long as this object lives.
  // For a library that opens files only by name; a tool process is handed the descriptor (see
  // ToolInput).
  QString openablePath() const;
  // The file opened again for reading into `file`, at a position of its own, or why not.
  // Blocking.
  bool reopen(QFile& file, FileReadError* error = nullptr) const;

 private:
  CheckedFile(int descriptor, const struct stat& status, QString path);

  int _descriptor;
  struct stat _status;
  QString _path;
};

}  // namespace zentu
