// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether two words of a query are the same word in another number ("panoramas" and "panorama",
// "clips" and "clip", "mp4s" and "mp4"), so that a stage lists each of its words once and reads
// its singular and plural alike, and a library's own file extensions are read in the plural too.

#include <memory>
#include <span>
#include <string>
#include <string_view>

struct sb_stemmer;

namespace zentu::query {

// Snowball's English stemmer. One per thread of use: the stemmer keeps its last result.
class WordStemmer {
 public:
  WordStemmer();
  ~WordStemmer();
  WordStemmer(const WordStemmer&) = delete;
  WordStemmer& operator=(const WordStemmer&) = delete;

  // The stem of a lower-case word: "panoramas" and "panorama" give "panorama".
  std::string stem(std::string_view word) const;

  // Whether one of the two lower-case words is the other or its plural: the same stem, and the
  // plural the singular with one or two letters more ending in "s" ("movies", "boxes"), so that
  // other forms of the stem ("landscaping", "records" of "recording") stay apart. An
  // abbreviation that the stemmer leaves alone because it has no vowel ("mp4s", "pngs") is
  // read as its singular with an "s".
  bool sameWordInAnyNumber(std::string_view a, std::string_view b) const;

  // Whether the word is one of the words, in either number.
  bool isFormOfOneOf(std::string_view word, std::span<const std::string_view> words) const;

 private:
  struct Release {
    void operator()(sb_stemmer* stemmer) const;
  };
  std::unique_ptr<sb_stemmer, Release> stemmer_;
};

}  // namespace zentu::query
