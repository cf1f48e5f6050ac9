// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace zentu {

// A segment made by speech transcription on this computer, to be stored.
struct TranscriptSegmentInput {
  qint64 startMs = 0;  // from the start of the video
  qint64 endMs = 0;
  QString text;
  std::optional<QString> language;
  std::optional<double> noSpeechProb;

  bool operator==(const TranscriptSegmentInput&) const = default;
};

// A segment pulled from the cloud, to be stored.
struct PulledTranscriptSegment {
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString text;
  std::optional<QString> language;

  bool operator==(const PulledTranscriptSegment&) const = default;
};

// A stored segment, as a row of transcripts.
struct TranscriptSegmentRecord {
  qint64 id = 0;
  qint64 mediaId = 0;
  qint64 segmentIndex = 0;  // 0, 1, 2, ... in the order the segments were stored
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString text;
  std::optional<QString> language;
  std::optional<double> noSpeechProb;

  bool operator==(const TranscriptSegmentRecord&) const = default;
};

// Transcription over the visible videos.
struct TranscriptProgress {
  qint64 extracted = 0;   // transcribed, poster-only videos left out
  qint64 total = 0;       // all but poster-only videos
  qint64 posterOnly = 0;  // videos kept as a poster image only, which are never transcribed

  bool operator==(const TranscriptProgress&) const = default;
};

}  // namespace zentu
