// SPDX-License-Identifier: GPL-3.0-or-later
// File names as bytes: every byte string has a text that turns back into the same bytes, UTF-8
// reads as usual, and a file whose name is not UTF-8 can be found and read through its text.

#include "app/utils/native_path.h"

#include "support/native_tree_removal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

TEST(NativePathTest, EveryByteStringComesBackAndUtf8ReadsAsUsual) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool utf8;  // reads as Qt reads UTF-8
  };
  const Case cases[] = {
      {"ascii", "/photos/a b.jpg", true},
      {"two_three_and_four_byte_characters", "/f\xc3\xbcr/\xe2\x82\xac/\xf0\x9f\x93\xb7.jpg", true},
      {"a replacement character itself", "/x\xef\xbf\xbd.jpg", true},
      {"latin1_name", "/caf\xe9.jpg", false},
      {"lone_continuation_bytes", "/\x80\xbf.jpg", false},
      {"cut_short_sequence_at_the_end", "/a\xe2\x82", false},
      {"cut_short_sequence_before_ascii", "/a\xf0\x9f\x93/b", false},
      {"overlong_slash", "/\xc0\xaf", false},
      {"encoded_surrogate", "/\xed\xa0\x80", false},
      {"past_the_last_code_point", "/\xf4\x90\x80\x80", false},
      {"every_high_byte", [] {
         QByteArray all;
         for (int b = 0x80; b <= 0xff; ++b) all += static_cast<char>(b);
         return all;
       }(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = pathFromNative(c.bytes);
    EXPECT_EQ(nativePath(text), c.bytes);
    EXPECT_EQ(holdsBytesOutsideUtf8(text), !c.utf8);
    if (c.utf8) EXPECT_EQ(text, QString::fromUtf8(c.bytes));
  }
  // A character outside the basic plane is a surrogate pair, not two kept bytes.
  const QString pair = QString::fromUtf8("\xf0\x9f\x93\xb7") + QChar(0xDCE9);
  EXPECT_EQ(nativePath(pair), QByteArray("\xf0\x9f\x93\xb7\xe9"));
}

TEST(NativePathTest, AFileWhoseNameIsNotUtf8IsFoundAndReadThroughItsText) {
  QTemporaryDir dir;
  const NativeTreeRemoval removal(QFile::encodeName(dir.path()));
  const QByteArray file = QFile::encodeName(dir.path()) + "/caf\xe9.jpg";
  const int fd = ::open(file.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "bytes", 5), 5);
  ::close(fd);

  const QString path = pathFromNative(file);
  EXPECT_TRUE(nativePathExists(path));
  EXPECT_EQ(readPlainFile(path), QByteArray("bytes"));
  // Spelled the way Qt spells it, the name leads nowhere.
  EXPECT_FALSE(nativePathExists(QFile::decodeName(file)));

  FileReadError error;
  EXPECT_EQ(readPlainFile(dir.filePath(QStringLiteral("missing")), &error), std::nullopt);
  EXPECT_TRUE(error.isMissing());
  EXPECT_EQ(readPlainFile(dir.path(), &error), std::nullopt);
  EXPECT_EQ(error.text, QStringLiteral("not a plain file"));
  EXPECT_FALSE(error.isMissing());
}

}  // namespace
}  // namespace zentu::testing
