// SPDX-License-Identifier: GPL-3.0-or-later
// Text in photos in the library: the words kept per item with their boxes, the queue of items not
// read yet, and the full-text search over the words, ranked and kept to a part of the library.

#include "library_rows_test_support.h"

namespace zentu::testing {
namespace {

using RecognisedTextStoreTest = LibraryRowsTest;

std::vector<RecognisedWord> wordsOf(std::initializer_list<const char*> texts) {
  std::vector<RecognisedWord> words;
  double left = 0.05;
  for (const char* text : texts) {
    words.push_back(RecognisedWord{QString::fromUtf8(text), 91, QRectF(left, 0.4, 0.1, 0.05)});
    left += 0.15;
  }
  return words;
}

TEST_F(RecognisedTextStoreTest, WordsComeBackWithTheirBoxesAndAReadReplacesTheLast) {
  const qint64 id = addMedia("/p/sign.jpg");
  EXPECT_EQ(db->getRecognisedText(id), std::nullopt);
  const std::vector<RecognisedWord> words{{QStringLiteral("Caf\u00e9"), 96.4f, QRectF(0.1234, 0.5, 0.2, 0.0625)},
                                          {QStringLiteral("\"quoted\" <b>"), 61, QRectF(0, 0, 1, 1)}};
  db->storeRecognisedText(id, QStringLiteral("eng"), words);
  const std::optional<RecognisedText> stored = db->getRecognisedText(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->language, QStringLiteral("eng"));
  ASSERT_EQ(stored->words.size(), 2u);
  EXPECT_EQ(stored->words[0].text, QStringLiteral("Caf\u00e9"));
  EXPECT_EQ(stored->words[1].text, QStringLiteral("\"quoted\" <b>"));
  // Kept to a whole confidence and ten-thousandths of the picture.
  EXPECT_EQ(stored->words[0].confidence, 96);
  EXPECT_NEAR(stored->words[0].box.left(), 0.1234, 1e-9);
  EXPECT_NEAR(stored->words[0].box.height(), 0.0625, 1e-9);
  EXPECT_EQ(stored->words[1].box, QRectF(0, 0, 1, 1));

  db->storeRecognisedText(id, QStringLiteral("deu"), wordsOf({"Ausgang"}));
  EXPECT_EQ(db->getRecognisedText(id)->words, wordsOf({"Ausgang"}));
  EXPECT_EQ(db->getRecognisedText(id)->language, QStringLiteral("deu"));
  // The index follows: the old words are found no more.
  EXPECT_TRUE(db->searchRecognisedTextByFts(DatabaseService::ftsPhrase(QStringLiteral("caf\u00e9"))).empty());
  EXPECT_EQ(db->searchRecognisedTextByFts(DatabaseService::ftsPhrase(QStringLiteral("ausgang"))),
            (std::vector<qint64>{id}));
}

TEST_F(RecognisedTextStoreTest, WordsOfAnItemThatIsGoneAreNeitherKeptNorFound) {
  db->storeRecognisedText(4242, QStringLiteral("eng"), wordsOf({"ghost"}));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM recognised_text")), 0);

  const qint64 id = addMedia("/p/a.jpg");
  db->storeRecognisedText(id, QStringLiteral("eng"), wordsOf({"receipt"}));
  db->deleteMedia(id);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM recognised_text")), 0);
  EXPECT_TRUE(db->searchRecognisedTextByFts(DatabaseService::ftsPhrase(QStringLiteral("receipt"))).empty());
}

TEST_F(RecognisedTextStoreTest, StoredWordsThatAreNotAListReadAsNoWords) {
  const qint64 id = addMedia("/p/a.jpg");
  db->storeRecognisedText(id, QStringLiteral("eng"), wordsOf({"kept"}));
  exec(QStringLiteral("UPDATE recognised_text SET words = '{not json' WHERE media_id = ?"), {id});
  const std::optional<RecognisedText> stored = db->getRecognisedText(id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->words.empty());
}

TEST_F(RecognisedTextStoreTest, TheQueueIsEveryPhotoAndVideoNotReadYetByIdPrivateIncluded) {
  addFolder("/private", true, false);
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 video = addMedia("/p/v.mp4", QStringLiteral("video"));
  const qint64 hidden = addMedia("/private/b.jpg");
  const qint64 read = addMedia("/p/read.jpg");
  const qint64 blank = addMedia("/p/blank.jpg");
  const qint64 last = addMedia("/p/z.jpg");
  db->storeRecognisedText(read, QStringLiteral("eng"), wordsOf({"menu"}));
  // Read and found without words: out of the queue all the same, or it would be read forever.
  db->storeRecognisedText(blank, QStringLiteral("eng"), {});

  EXPECT_EQ(db->getMediaMissingRecognisedText(100), (std::vector<qint64>{a, video, hidden, last}));
  EXPECT_EQ(db->countMediaMissingRecognisedText(), 4);
  // Paged on from the last id handed out, as an interrupted queue takes up again.
  EXPECT_EQ(db->getMediaMissingRecognisedText(2), (std::vector<qint64>{a, video}));
  EXPECT_EQ(db->getMediaMissingRecognisedText(2, video), (std::vector<qint64>{hidden, last}));
  EXPECT_TRUE(db->getMediaMissingRecognisedText(2, last).empty());
}

class RecognisedTextSearchTest : public RecognisedTextStoreTest {
 protected:
  void SetUp() override {
    addFolder("/private", true, false);
    receipt = read("/p/receipt.jpg", {"RECEIPT"});
    crowded = read("/p/crowded.jpg", {"Harbour", "Bakery", "Receipt", "Station", "Coffee", "Market", "Garden"});
    invoice = read("/p/invoice.png", {"Invoice", "2023", "Total"});
    hidden = read("/private/receipt.jpg", {"receipt", "private"});
  }
  qint64 read(const char* path, std::initializer_list<const char*> words) {
    const qint64 id = addMedia(QString::fromUtf8(path));
    db->storeRecognisedText(id, QStringLiteral("eng"), wordsOf(words));
    return id;
  }
  std::vector<qint64> search(const QStringList& terms, LibraryPart part = LibraryPart::wholeLibrary,
                             const std::optional<QSet<qint64>>& candidates = std::nullopt) {
    return db->searchRecognisedTextByFts(DatabaseService::ftsAllOf(terms), candidates, part);
  }
  qint64 receipt = 0, crowded = 0, invoice = 0, hidden = 0;
};

TEST_F(RecognisedTextSearchTest, AWordFindsEveryItemHoldingItInAnyCaseTheSharpestFirst) {
  const std::vector<qint64> found = search({QStringLiteral("receipt")});
  ASSERT_EQ(sorted(found), sorted(std::vector<qint64>{receipt, crowded, hidden}));
  // The word alone on a picture ranks above the same word among six others.
  const auto at = [&](qint64 id) { return std::find(found.begin(), found.end(), id) - found.begin(); };
  EXPECT_LT(at(receipt), at(crowded));
  EXPECT_EQ(search({QStringLiteral("invoice"), QStringLiteral("2023")}), (std::vector<qint64>{invoice}));
  EXPECT_TRUE(search({QStringLiteral("invoice"), QStringLiteral("2024")}).empty());
}

// How well each item matches, for the ranking: the best 1, one holding the word twice among as
// many words above one holding it once, and every match above 0.
TEST_F(RecognisedTextSearchTest, EachMatchSaysHowWellRelativeToTheBest) {
  const qint64 twice = read("/p/twice.jpg", {"Receipt", "Coffee", "Receipt", "Total"});
  const qint64 once = read("/p/once.jpg", {"Keep", "your", "receipt", "please"});
  const std::vector<RecognisedTextMatch> matches =
      db->matchRecognisedTextByFts(DatabaseService::ftsPhrase(QStringLiteral("receipt")), QSet<qint64>{twice, once});
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0], (RecognisedTextMatch{twice, 1.0}));
  EXPECT_EQ(matches[1].mediaId, once);
  EXPECT_GT(matches[1].relevance, 0.0);
  EXPECT_LT(matches[1].relevance, 1.0);
  // The same order as the plain search's.
  EXPECT_EQ(search({QStringLiteral("receipt")}, LibraryPart::wholeLibrary, QSet<qint64>{twice, once}),
            (std::vector<qint64>{twice, once}));
}

TEST_F(RecognisedTextSearchTest, EachPartOfTheLibraryFindsItsOwnItemsOnly) {
  EXPECT_EQ(sorted(search({QStringLiteral("receipt")}, LibraryPart::publicPart)),
            sorted(std::vector<qint64>{receipt, crowded}));
  EXPECT_EQ(search({QStringLiteral("receipt")}, LibraryPart::privatePart), (std::vector<qint64>{hidden}));
  EXPECT_TRUE(search({QStringLiteral("private")}, LibraryPart::publicPart).empty());
}

TEST_F(RecognisedTextSearchTest, CandidatesNarrowTheMatchesAndHostileTextStaysText) {
  EXPECT_EQ(search({QStringLiteral("receipt")}, LibraryPart::wholeLibrary, QSet<qint64>{crowded, invoice}),
            (std::vector<qint64>{crowded}));
  EXPECT_TRUE(search({QStringLiteral("receipt")}, LibraryPart::wholeLibrary, QSet<qint64>{}).empty());
  // Typed text goes through ftsPhrase: FTS5 syntax in it is words, not operators.
  EXPECT_TRUE(search({QStringLiteral("receipt\" OR \"invoice")}).empty());
  EXPECT_TRUE(search({QStringLiteral("NEAR(receipt")}).empty());
  // An expression SQLite rejects answers nothing rather than throwing.
  EXPECT_TRUE(db->searchRecognisedTextByFts(QStringLiteral("\"unclosed")).empty());
}

}  // namespace
}  // namespace zentu::testing
