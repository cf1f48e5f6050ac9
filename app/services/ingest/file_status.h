// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The status of a file as the indexing steps need it, following symbolic links, with times
// in whole Unix seconds.

#include <QString>

#include <optional>

namespace zentu {

struct FileStatus {
  bool isRegularFile = false;
  bool isDirectory = false;
  unsigned int type = 0;  // the file type bits of the mode (S_IFMT): a FIFO, a device, ...
  qint64 size = 0;
  qint64 modifiedAt = 0;  // Unix seconds
  // Unix seconds: when the file was created (its birth time) where the file system records
  // that, else the last change of its status.
  qint64 changedAt = 0;
};

// The status, or the system's error number (ENOENT for a missing file) with its text.
struct FileStatusError {
  int code = 0;
  QString message;
  bool isMissing() const;
};

// Reads the status of `path` (links followed). Never throws.
std::optional<FileStatus> readFileStatus(const QString& path, FileStatusError* error = nullptr);
// The status of the file open at `descriptor`. Never throws.
std::optional<FileStatus> readFileStatus(int descriptor, FileStatusError* error = nullptr);

// Seconds since the Unix epoch of a time given as seconds and nanoseconds: the time in whole
// milliseconds, divided by 1000 and truncated toward zero.
qint64 unixSecondsOf(qint64 seconds, qint64 nanoseconds);

// The text of a system error number.
QString systemErrorText(int code);

// What kind of file the type bits of a mode (S_IFMT) say, as a phrase ("a FIFO", "a character
// device", ...); empty for a plain file.
QString fileTypePhrase(unsigned int type);

}  // namespace zentu
