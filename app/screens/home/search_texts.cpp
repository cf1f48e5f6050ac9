// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/search_texts.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace zentu::search_texts {
namespace {

// Turns counts, names and failure reasons into the sentences the search screen shows. Each
// function works from its arguments alone and keeps no state, so calls may come in any order. The
// helpers in the unnamed namespaces supply the shared pieces, plurals and curly quotes, and the
// public functions set them into count lines, notices and labels. The plural only adds an "s"
// unless the count is exactly 1 ("0 photos", "1 photo"), so it suits regular nouns only.
QString plural(qint64 count, const QString& singular) {
  return QString::number(count) + u' ' + singular + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

namespace {

// The prefix is matched at the very start and by case, so a detail that has these words further in
// is kept.
bool saysSomething(const QString& detail) {
  return !detail.isEmpty() && !detail.startsWith(QLatin1String("Searching for:"));
}

}  // namespace

QString resultsCountLine(qint64 photoCount, qint64 videoCount, const QStringList& details) {
  QStringList parts;
  // No videos is tested first, so an empty result reads "0 photos" and not "0 videos". With 3
  // photos, 1 video and the details "" and "in May", the line is "3 photos and 1 video • in May".
  if (videoCount == 0) {
    parts << plural(photoCount, QStringLiteral("photo"));
  } else if (photoCount == 0) {
    parts << plural(videoCount, QStringLiteral("video"));
  } else {
    parts << plural(photoCount, QStringLiteral("photo")) + QStringLiteral(" and ") + plural(videoCount, QStringLiteral("video"));
  }
  for (const QString& detail : details) {
    if (saysSomething(detail)) parts << detail;
  }
  return parts.join(QStringLiteral(" • "));
}

QString unavailableNotice(const QString& dimension) {
  if (dimension == QLatin1String("unnamed_person")) {
    return QStringLiteral(
        "ℹ Someone you mentioned isn't a named face yet. Name a face in Settings → People to use that in searches.");
  }
  if (dimension == QLatin1String("unrecognized_location")) {
    return QStringLiteral("ℹ I couldn't find that place in your photos. Showing matches from everywhere else.");
  }
  if (dimension == QLatin1String("feelings")) {
    return QStringLiteral("ℹ That feeling doesn't have a clear visual cue. Showing the closest matches I could find.");
  }
  // A dimension without a branch of its own is shown to the user by its raw key, so a key that
  // does not read well in a sentence needs a branch above.
  return QStringLiteral("ℹ ") + dimension + QStringLiteral(" is not yet supported.");
}

namespace {

QString quoted(const QString& word) { return QStringLiteral("“") + word + QStringLiteral("”"); }

// "“a”", "“a” and “b”", "“a”, “b” and “c”".
QString quotedList(const QStringList& words) {
  QStringList marked;
  for (const QString& word : words) marked << quoted(word);
  // With no word or one there is nothing to put "and" between; this also keeps takeLast() from
  // running on an empty list.
  if (marked.size() < 2) return marked.join(QString());
  const QString last = marked.takeLast();
  return marked.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace

QStringList unreadWordNotices(const std::vector<query::UnreadWord>& words) {
  QStringList notices;
  QStringList plain;
  for (const query::UnreadWord& unread : words) {
    const QString word = QString::fromStdString(unread.word);
    // A word with a suggestion gets a notice each time it comes up; words without one are
    // gathered, each once, for a single shared notice.
    if (unread.suggestion) {
      // Both values go into one arg() call, which fills the places in one pass: a typed word that
      // itself contains "%2" stays as typed, where two chained calls would fill it in.
      notices << QStringLiteral("ℹ I didn't use %1. Did you mean %2?").arg(quoted(word), quoted(QString::fromStdString(*unread.suggestion)));
    } else if (!plain.contains(word)) {
      plain << word;
    }
  }
  // The shared notice can only be built after the loop, yet it is to stand first, hence the
  // prepend.
  if (!plain.isEmpty()) notices.prepend(QStringLiteral("ℹ I didn't use %1.").arg(quotedList(plain)));
  return notices;
}

std::optional<QString> correctionNotice(const std::vector<query::SpellingCorrection>& corrections) {
  if (corrections.empty()) return std::nullopt;
  QStringList read;
  for (const query::SpellingCorrection& correction : corrections) {
    // One pair reads “pariz” as “Paris”; several pairs follow each other after a single "Read",
    // parted by commas.
    read << quoted(QString::fromStdString(correction.typed)) + QStringLiteral(" as ") +
                quoted(QString::fromStdString(correction.readAs));
  }
  return QStringLiteral("ℹ Read ") + read.join(QStringLiteral(", ")) + u'.';
}

QString pictureWaitNotice(const std::vector<QString>& words) {
  QStringList quoted;
  // The local list hides the helper function of the same name, so the quotes are written out here.
  // Words after the second are dropped without a hint.
  for (std::size_t i = 0; i < words.size() && i < 2; ++i) quoted << QStringLiteral("“") + words[i] + QStringLiteral("”");
  return QStringLiteral("ℹ Zentu can look for ") + quoted.join(QStringLiteral(" and ")) +
         QStringLiteral(" once it has finished getting to know your photos. Showing matches for the rest of your search.");
}

QString pictureModelMissing(const PictureModelAbsence& absence) {
  // A reason may be a sentence of its own, with its full stop.
  QString reason = absence.reason.trimmed();
  while (reason.endsWith(u'.')) reason.chop(1);
  // The clause lands between "the search engine, " and a full stop, so each case must return a
  // lower-case clause with no stop of its own. That is why the reason lost its trailing stops
  // above.
  const QString why = [&] {
    switch (absence.why) {
      case PictureModelAbsence::Why::downloading: return QStringLiteral("which is still downloading");
      case PictureModelAbsence::Why::loading: return QStringLiteral("which is still loading");
      case PictureModelAbsence::Why::downloadFailed: return QStringLiteral("which could not be downloaded: ") + reason;
      case PictureModelAbsence::Why::noSource: return QStringLiteral("and no service is set up to download it from");
      case PictureModelAbsence::Why::failedToStart: return QStringLiteral("which failed to start: ") + reason;
      // Leaves the switch for the return below it. Without a default label, compilers can warn
      // when a new enumerator has no case.
      case PictureModelAbsence::Why::unavailable: break;
    }
    return QStringLiteral("which is not set up on this computer");
  }();
  return QStringLiteral("Searching for what is in a photo needs the search engine, ") + why +
         QStringLiteral(". Dates, places, cameras, kinds and people's names work now.");
}

QString pictureModelNotice(const PictureModelAbsence& absence) { return QStringLiteral("ℹ ") + pictureModelMissing(absence); }

QString entityName(const EntityCluster& cluster) {
  // A display name that is present but empty counts as none, so a label never ends up with a blank
  // from it.
  return cluster.displayName && !cluster.displayName->isEmpty() ? *cluster.displayName : cluster.canonicalName;
}

QString entityChipLabel(const EntityCluster& cluster) {
  return QStringLiteral("Filter by: ") + entityName(cluster) + QStringLiteral(" (") + plural(cluster.photoCount, QStringLiteral("photo")) + u')';
}

QString entityInterpretation(const EntityCluster& cluster) {
  return plural(cluster.photoCount, QStringLiteral("photo")) + QStringLiteral(" in your ") + entityName(cluster) + QStringLiteral(" group");
}

QString similarToText(const QString& filePath) {
  // An item of the photo library has an identifier instead of a path, and its last part would mean
  // nothing to the user.
  const QString name = filePath.startsWith(QLatin1String("photokit://")) ? QStringLiteral("this photo") : QFileInfo(filePath).fileName();
  return QStringLiteral("Similar to ") + name;
}

QString formatTimestamp(qint64 ms) {
  // A negative time counts as 0 and part seconds are cut off, not rounded: 3,725,900 ms gives
  // 3,725 s, shown as "1:02:05", and 65,999 ms gives "1:05".
  const qint64 totalSeconds = std::max<qint64>(0, ms) / 1000;
  const qint64 hours = totalSeconds / 3600;
  const qint64 minutes = (totalSeconds % 3600) / 60;
  const qint64 seconds = totalSeconds % 60;
  if (hours > 0) return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

std::optional<QString> matchNotice(std::optional<qint64> snippetStartMs, std::optional<qint64> frameMs) {
  // The test is whether a time is there, not whether it is above zero, so a match at the very
  // start still reads "0:00".
  if (snippetStartMs) return QStringLiteral("Spoken-words match at ") + formatTimestamp(*snippetStartMs);
  if (frameMs) return QStringLiteral("Match at ") + formatTimestamp(*frameMs);
  return std::nullopt;
}

QString stripBoldTags(QString text) {
  text.remove(QStringLiteral("<b>"));
  text.remove(QStringLiteral("</b>"));
  return text;
}

QString showInFolderText(size_t count) {
  // A count of 0 gets the wording for one item, as does the path text below.
  return count <= 1 ? QStringLiteral("Show in Folder") : QStringLiteral("Show %1 Items in Folder").arg(count);
}

QString copyPathText(size_t count) {
  return count <= 1 ? QStringLiteral("Copy Path") : QStringLiteral("Copy %1 Paths").arg(count);
}

}  // namespace zentu::search_texts
