// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace zentu {

// Markdown as rich text with room between paragraphs, for a label whose text style decides the
// font: a label's own Markdown rendering sets paragraphs flush against each other.
QString markdownAsHtml(const QString& markdown);

}  // namespace zentu
