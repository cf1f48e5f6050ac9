// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/search_vector_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace zentu {
namespace {

// Vector rows and the basis they were made from are written to a file in a temporary folder, read
// back and compared. The rows come from a formula, so the same sizes give the same data on every
// run. The damage cases change the raw bytes of a good file and check which state the reader
// reports. The state is what tells a good file from a bad one, as empty rows occur in both.
CompactEmbeddings someRows(std::size_t rows, std::size_t dim) {
  CompactEmbeddings compact;
  std::vector<float> values(dim);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = 0; k < dim; ++k) {
      // r * dim + k numbers the cells through all the rows, so neighbouring rows differ and a
      // swapped or shifted row shows up. The values stay between -1 and 1.
      values[k] = static_cast<float>(std::sin(0.37 * static_cast<double>(r * dim + k)));
    }
    // Ids run from 100 and times repeat as 0, 500, 1000, so ids and times cannot be mistaken for
    // each other.
    compact.append(static_cast<std::int64_t>(100 + r), static_cast<std::int64_t>(r % 3) * 500, values);
  }
  return compact;
}

// The eight bytes of the last value all differ, so a mix-up in their order would show.
SearchVectorBasis someBasis() { return {"model-a", 7, 42, 0x1234'5678'9abc'def0ULL}; }

void expectSameRows(const CompactEmbeddings& a, const CompactEmbeddings& b) {
  EXPECT_EQ(a.dim(), b.dim());
  EXPECT_EQ(std::vector<std::int8_t>(a.codes().begin(), a.codes().end()),
            std::vector<std::int8_t>(b.codes().begin(), b.codes().end()));
  // Scales are compared exactly, with no tolerance: the file must give back the very same floats.
  EXPECT_EQ(std::vector<float>(a.scales().begin(), a.scales().end()),
            std::vector<float>(b.scales().begin(), b.scales().end()));
  EXPECT_EQ(a.mediaIds(), b.mediaIds());
  EXPECT_EQ(a.timestampsMs(), b.timestampsMs());
}

class SearchVectorFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
  QString path() const { return _dir.filePath(QStringLiteral("library.db.search-vectors")); }

  QTemporaryDir _dir;
};

TEST_F(SearchVectorFileTest, WhatIsWrittenIsReadBackWholeAndOwnerOnly) {
  const CompactEmbeddings rows = someRows(37, 24);
  ASSERT_EQ(writeSearchVectorFile(path(), someBasis(), rows), std::nullopt);

  const SearchVectorFileRead read = readSearchVectorFile(path());
  ASSERT_EQ(read.state, SearchVectorFileState::read);
  EXPECT_EQ(read.basis, someBasis());
  expectSameRows(read.rows, rows);
  struct stat status = {};
  ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &status), 0);
  // The mask removes the file type bits, so a regular file with mode 0100600 compares as 0600:
  // read and write for the owner, nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// An empty set of rows is a valid content with the state read, so a caller has to look at the
// state, not at whether there are rows.
TEST_F(SearchVectorFileTest, NoRowsAtAllIsAFileToo) {
  ASSERT_EQ(writeSearchVectorFile(path(), someBasis(), CompactEmbeddings()), std::nullopt);
  const SearchVectorFileRead read = readSearchVectorFile(path());
  ASSERT_EQ(read.state, SearchVectorFileState::read);
  EXPECT_TRUE(read.rows.empty());
}

// Each way a file can be wrong is told apart, and none of them gives rows.
TEST_F(SearchVectorFileTest, EveryDamageIsFound) {
  struct Case {
    const char* what;
    std::function<void(QByteArray&)> damage;
    SearchVectorFileState expected;
  };
  // One bit of the byte at `at` (from the end when negative).
  const auto flip = [](qsizetype at) {
    // A negative position counts from the end: -3 in a file of n bytes is byte n - 3. The XOR
    // changes one bit, so the byte is sure to differ.
    return [at](QByteArray& bytes) { bytes[at < 0 ? bytes.size() + at : at] ^= 0x10; };
  };
  // The expected states also fix the order of the checks. The byte order goes before the version,
  // and a wrong size, too long as well as too short, is reported as cutShort and not as a checksum
  // error.
  const std::vector<Case> cases{
      {"empty", [](QByteArray& bytes) { bytes.clear(); }, SearchVectorFileState::cutShort},
      {"cut in the header", [](QByteArray& bytes) { bytes.truncate(100); }, SearchVectorFileState::cutShort},
      {"last byte cut", [](QByteArray& bytes) { bytes.chop(1); }, SearchVectorFileState::cutShort},
      {"a byte more", [](QByteArray& bytes) { bytes.append('\0'); }, SearchVectorFileState::cutShort},
      {"another format", flip(0), SearchVectorFileState::notOurs},
      {"another byte order", flip(8), SearchVectorFileState::otherVersion},
      {"an earlier version", [](QByteArray& bytes) { bytes[12] = 1; }, SearchVectorFileState::otherVersion},
      {"a later version", flip(12), SearchVectorFileState::laterVersion},
      {"a later version in another byte order", [](QByteArray& bytes) { bytes[8] ^= 0x10; bytes[12] = 9; },
       SearchVectorFileState::otherVersion},
      {"another row length", flip(17), SearchVectorFileState::cutShort},
      {"a model id longer than any", flip(21), SearchVectorFileState::damaged},
      {"a basis changed", flip(33), SearchVectorFileState::corrupt},
      {"the checksum changed", flip(57), SearchVectorFileState::corrupt},
      {"a code changed", flip(256 + 5), SearchVectorFileState::corrupt},
      {"a frame time changed", flip(-3), SearchVectorFileState::corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good file is written anew for each case, so damage does not add up.
    ASSERT_EQ(writeSearchVectorFile(path(), someBasis(), someRows(9, 16)), std::nullopt);
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // QFile refuses to open while it is already open, so it is closed before being opened for
    // writing.
    file.close();
    c.damage(bytes);
    // Truncating matters for the shortened cases, where the old tail would otherwise remain.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Closing flushes the buffered bytes to disk before the reader opens the file.
    file.close();

    const SearchVectorFileRead read = readSearchVectorFile(path());
    EXPECT_EQ(read.state, c.expected);
    // Must hold even where the damage shows only in the checksum and the sizes all fit.
    EXPECT_TRUE(read.rows.empty());
  }
  EXPECT_EQ(readSearchVectorFile(_dir.filePath(QStringLiteral("none"))).state, SearchVectorFileState::missing);
}

}  // namespace
}  // namespace zentu
