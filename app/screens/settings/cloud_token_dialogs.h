// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two sheets of a new Cloud MCP token: naming the device it is for, then showing the token,
// once. The token is in no other place: the sheet shows it whole in a field of its own to copy,
// with the setup an AI app takes (the configuration with the token in it) folded away under a
// disclosure that wraps its lines.

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

// The longest name a token may have.
inline constexpr int kTokenLabelLength = 64;

// "Name this device": the trimmed name, or none when cancelled.
QCoro::Task<std::optional<QString>> askTokenLabel(QWidget* caller);

// Shows `token` and the `setup` that holds it; each Copy hands its text to `clipboard`.
QCoro::Task<void> showTokenOnce(QWidget* caller, QString token, QString setup,
                                std::function<void(const QString&)> clipboard);

}  // namespace zentu
