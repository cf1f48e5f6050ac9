// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Writes the application's own files (thumbnails, the session, diagnostics) whole or not at
// all, and finds what a write that never ended left behind.
//
// A write goes to a fresh temporary file beside its target, every byte of it is checked onto
// the disk, and only then is it renamed over the target: a full disk, a crash or a kill leaves
// the previous file as it was. QSaveFile is not enough for this: it buffers small writes, and
// its commit could report success when the last flush of that buffer met a full disk, leaving
// a file cut short under its real name.
//
// Files written here are the user's alone: read and write for the owner only (0600), whatever
// the process's umask.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <span>

namespace zentu {

// When a write's bytes are checked onto the disk: before its rename (each file on its own), or by
// the writer, who writes many files and then syncs them all at once with syncFileSystemOf before
// anything refers to them. A sync per file of a scan's thumbnails held each worker for the disk.
enum class DiskSync { eachFile, byWriter };

// Writes `bytes` to `path`, replacing a file there in one step. None on success, else why it
// failed ("cannot write <path>: <reason>"); the file at `path` is then untouched and no
// temporary file is left. The folder must exist.
[[nodiscard]] std::optional<QString> writeFileWhole(const QString& path, const QByteArray& bytes,
                                                    DiskSync sync = DiskSync::eachFile);
// The same for a file made of `parts` one after another, written from where they lie, so that a
// file of several hundred megabytes is never copied into one buffer first.
[[nodiscard]] std::optional<QString> writeFileWhole(const QString& path,
                                                    std::span<const std::span<const std::byte>> parts,
                                                    DiskSync sync = DiskSync::eachFile);

// Checks every write to the file system that holds `folder` onto the disk (those written with
// DiskSync::byWriter among them). None on success, else why not ("cannot sync <folder>: <reason>"),
// such as a disk found full as the data went out.
[[nodiscard]] std::optional<QString> syncFileSystemOf(const QString& folder);

// Whether `fileName` (a name, not a path) is the temporary file of a write that ended without
// its rename: one a process that has ended began (a kill, a crash, a power cut). The writes of
// this process, which may be in progress, are not. Earlier versions named their temporary
// files the same way, with the process id alone.
bool isUnfinishedWriteOfAnotherProcess(const QString& fileName);

// Removes from `folder` (not below it) every plain file that isUnfinishedWriteOfAnotherProcess;
// how many went. Never throws; a folder that cannot be listed gives 0.
int removeUnfinishedWrites(const QString& folder);

}  // namespace zentu
