// SPDX-License-Identifier: GPL-3.0-or-later
// The small JPEG the whole-program benches write as their photos, and copies of it that each
// have bytes of their own.
#pragma once

#include <QByteArray>

namespace zentu::bench {

// One small picture (96 x 64) with some detail, as a JPEG file's bytes. Throws when it cannot be
// encoded.
QByteArray samplePhoto();

// `sample` with a comment segment holding `comment` right after its start-of-image marker.
QByteArray withComment(const QByteArray& sample, const QByteArray& comment);

}  // namespace zentu::bench
