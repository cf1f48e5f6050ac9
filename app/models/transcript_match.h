// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

#include <utility>

namespace zentu {

// One transcript segment that matched a full-text search.
//
// `snippet` is a rich-text fragment: the matching part of the segment with every matched term
// between "<b>" and "</b>" and "…" where the text was cut. Everything else in it is
// HTML-escaped ("&lt;", "&gt;", "&amp;", "&quot;"), because transcripts may come from the cloud
// and must not be able to inject markup when the fragment is shown as rich text. Show it as
// plain text through plainSnippet(), never by removing the tags alone.
struct TranscriptMatch {
  qint64 mediaId = 0;
  qint64 startMs = 0;  // of the matching segment
  qint64 endMs = 0;
  QString snippet;

  // The snippet as plain text: the bold marks removed and the escapes turned back.
  QString plainSnippet() const {
    QString plain;
    plain.reserve(snippet.size());
    for (qsizetype i = 0; i < snippet.size();) {
      const QStringView rest = QStringView(snippet).mid(i);
      bool replaced = false;
      for (const auto& [from, to] : {std::pair{u"<b>", u""}, std::pair{u"</b>", u""}, std::pair{u"&lt;", u"<"},
                                     std::pair{u"&gt;", u">"}, std::pair{u"&quot;", u"\""},
                                     std::pair{u"&amp;", u"&"}}) {
        const QStringView pattern(from);
        if (rest.startsWith(pattern)) {
          plain += QStringView(to);
          i += pattern.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) plain += snippet.at(i++);
    }
    return plain;
  }

  bool operator==(const TranscriptMatch&) const = default;
};

}  // namespace zentu
