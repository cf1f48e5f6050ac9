// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Readable GoogleTest output for Qt values.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// These overloads sit in the global namespace because the Qt types do: GoogleTest finds PrintTo by
// argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
// Hex keeps unprintable bytes readable; an empty array prints as 0x.
inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << "0x" << bytes.toHex().toStdString(); }
