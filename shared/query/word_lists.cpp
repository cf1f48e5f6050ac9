// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/word_lists.h"

namespace zentu::query {

// Words that say nothing on their own: leftovers made only of these are no search text.
bool isStopWord(std::string_view word) {
  return isOneOf(word, {"and", "or",   "with", "of",  "the",    "a",      "an",    "in",   "at",    "on",
                        "plus", "together", "from", "during", "to", "for", "by", "near", "around", "that",
                        "which", "were", "was", "is", "are", "when", "while", "where", "there", "some", "any",
                        "only", "just", "ones", "both", "either"});
}

// Words that only say what to show, or ask for it: "show me my photos taken ...". They never
// narrow a result, so they are dropped wherever they stand; only what is left is matched
// against the pictures' content.
bool isRequestWord(std::string_view word) {
  return isOneOf(word, {"photo", "photos", "photograph", "photographs", "picture", "pictures", "pic", "pics", "image",
                        "images", "pix", "shot",
                        "shots", "snap", "snaps", "snapshot", "snapshots", "video", "videos", "vid", "vids", "clip", "clips",
                        "footage", "movie", "movies", "recording", "recordings", "file", "files", "item", "items",
                        "media", "show", "me", "my", "mine", "find", "search", "get", "give", "display", "see",
                        "view", "look", "looking", "want", "please", "i", "we", "our", "us", "all", "every",
                        "everything", "thing", "things", "stuff", "taken", "take", "took", "captured", "shoot", "made", "using", "used",
                        "trip", "trips", "vacation", "vacations", "holiday", "holidays", "journey", "travels", "travel",
                        "traveling", "what", "did", "anything"});
}

}  // namespace zentu::query
