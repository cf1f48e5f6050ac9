// SPDX-License-Identifier: GPL-3.0-or-later
// The folder scanner: which files are accepted, what identity and times they get, why the others
// are passed over, and how a walk copes with links, bundles and files that change under it.

#include "app/services/ingest/scanner_service.h"
#include "app/services/ingest/alias_cases.h"
#include "app/services/ingest/file_status.h"
#include "app/utils/native_path.h"

#include "scan_fixtures.h"
#include "support/native_tree_removal.h"
#include "support/await_task.h"
#include "support/ordinary_file_rights.h"

#include <QDateTime>

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// ---- format sniffing

QByteArray ftyp(const char* brand) {
  QByteArray bytes("\x00\x00\x00\x18" "ftyp", 8);
  bytes += QByteArray(brand, 4);
  bytes += QByteArray("\x00\x00\x00\x00" "isommp41", 12);
  return bytes;
}

QByteArray padded(QByteArray bytes, int length = 64) {
  bytes.append(QByteArray(std::max(0, length - static_cast<int>(bytes.size())), 'x'));
  return bytes;
}

struct SniffCase {
  const char* name;
  QByteArray prefix;
  std::optional<DetectedMedia> expected;
};

DetectedMedia image(const char* format) { return {QString::fromLatin1(format), QStringLiteral("image")}; }
DetectedMedia video(const char* format) { return {QString::fromLatin1(format), QStringLiteral("video")}; }

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, RecognisesTheFormatFromTheFirstBytes) {
  EXPECT_EQ(ScannerService::_detectMediaFormat(GetParam().prefix), GetParam().expected);
}

const QByteArray kEbml("\x1A\x45\xDF\xA3", 4);

INSTANTIATE_TEST_SUITE_P(
    Prefixes, SniffTest,
    ::testing::Values(
        SniffCase{"jpeg", padded("\xFF\xD8\xFF\xE0"), image("jpg")},
        SniffCase{"jpeg_of_three_bytes", QByteArray("\xFF\xD8\xFF"), std::nullopt},
        SniffCase{"jpeg_of_four_bytes", QByteArray("\xFF\xD8\xFF\xDB"), image("jpg")},
        SniffCase{"png", padded("\x89PNG\r\n\x1A\n"), image("png")},
        SniffCase{"bmp", QByteArray("BM\x36\x00", 4), image("bmp")},
        SniffCase{"tiff_little_endian", QByteArray("II*\0", 4), image("tiff")},
        SniffCase{"tiff_big_endian", QByteArray("MM\0*", 4), image("tiff")},
        SniffCase{"tiff_wrong_magic", QByteArray("II\0*", 4), std::nullopt},
        SniffCase{"webp", QByteArray("RIFF\0\0\0\0WEBP", 12), image("webp")},
        SniffCase{"webp_of_eleven_bytes", QByteArray("RIFF\0\0\0\0WEB", 11), std::nullopt},
        SniffCase{"avi", padded(QByteArray("RIFF\0\0\0\0AVI LIST", 16)), video("avi")},
        SniffCase{"riff_wave", padded(QByteArray("RIFF\0\0\0\0WAVE", 12)), std::nullopt},
        SniffCase{"webm", padded(kEbml + QByteArray(20, '\0') + "webm"), video("webm")},
        SniffCase{"matroska", padded(kEbml + QByteArray(20, '\0') + "matroska"), video("mkv")},
        SniffCase{"webm_word_after_64_bytes", kEbml + QByteArray(70, '\0') + "webm", video("mkv")},
        SniffCase{"ebml_of_four_bytes", kEbml, std::nullopt},
        SniffCase{"heic", ftyp("heic"), image("heic")},
        SniffCase{"heix", ftyp("heix"), image("heic")},
        SniffCase{"hevc", ftyp("hevc"), image("heic")},
        SniffCase{"hevx", ftyp("hevx"), image("heic")},
        SniffCase{"mif1", ftyp("mif1"), image("heic")},
        SniffCase{"msf1", ftyp("msf1"), image("heic")},
        SniffCase{"heif_multiview", ftyp("heim"), std::nullopt},
        SniffCase{"avif", ftyp("avif"), std::nullopt},
        SniffCase{"quicktime", ftyp("qt  "), video("mov")},
        SniffCase{"quicktime_upper_case", ftyp("QT  "), std::nullopt},
        SniffCase{"m4v", ftyp("M4V "), video("m4v")},
        SniffCase{"m4vh", ftyp("M4VH"), video("m4v")},
        SniffCase{"m4vp", ftyp("M4VP"), video("m4v")},
        SniffCase{"isom", ftyp("isom"), video("mp4")},
        SniffCase{"mp42", ftyp("mp42"), video("mp4")},
        SniffCase{"mp4_blank", ftyp("mp4 "), video("mp4")},
        SniffCase{"dash", ftyp("dash"), video("mp4")},
        SniffCase{"iso5", ftyp("iso5"), video("mp4")},
        SniffCase{"phone_3gp4", ftyp("3gp4"), video("mp4")},
        SniffCase{"camera_xavc", ftyp("XAVC"), video("mp4")},
        SniffCase{"audio_m4a", ftyp("M4A "), std::nullopt},
        SniffCase{"ftyp_of_eleven_bytes", ftyp("isom").first(11), std::nullopt},
        SniffCase{"text", padded("hello world"), std::nullopt},
        SniffCase{"empty", QByteArray(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtensionTest, IsTheTextAfterTheLastDotOfTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPEG", "jpeg"}, {"archive.tar.jpg", "jpg"}, {".jpg", ""},        {"noext", ""},
      {"trailing.", ""},      {".hidden.png", "png"},     {"a.b.c.MOV", "mov"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(ScannerService::_extensionOfName(QString::fromLatin1(name)), QString::fromLatin1(expected)) << name;
  }
}

// ---- single files

class ScannerFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ScannerService scanner;

  QString path(const QString& name) const { return dir.filePath(name); }

  ScanFileOutcome inspect(const QString& file) { return awaitTask(scanner.inspectFile(file)); }
};

// The expected verdict on a file: accepted with a format and type, or skipped with a reason.
struct ScannedFileCase {
  const char* name;
  const char* format;  // accepted when set
  const char* mediaType;
  const char* reason;  // skipped when set
};

class FixtureFileTest : public ScannerFileTest, public ::testing::WithParamInterface<ScannedFileCase> {};

TEST_P(FixtureFileTest, IsAcceptedOrSkippedWithItsReason) {
  REQUIRE_SCAN_FIXTURES();
  const ScannedFileCase& c = GetParam();
  const QString file = fixturePath(QString::fromLatin1(c.name));
  const ScanFileOutcome outcome = inspect(file);

  if (c.format != nullptr) {
    const auto* scanned = std::get_if<ScannedFile>(&outcome);
    ASSERT_NE(scanned, nullptr) << std::get<ScanSkip>(outcome).reason.toStdString();
    EXPECT_EQ(scanned->format, QString::fromLatin1(c.format));
    EXPECT_EQ(scanned->mediaType, QString::fromLatin1(c.mediaType));
    EXPECT_EQ(scanned->readPath, file);
    EXPECT_EQ(scanned->size, QFileInfo(file).size());
    EXPECT_EQ(scanned->fileHash, sha256sumOf(file));
  } else {
    const auto* skip = std::get_if<ScanSkip>(&outcome);
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(skip->reason, QString::fromLatin1(c.reason));
    EXPECT_EQ(skip->path, file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureFileTest,
    ::testing::Values(ScannedFileCase{"full_south.jpg", "jpg", "image", nullptr},
                      ScannedFileCase{"photo.JPEG", "jpg", "image", nullptr},
                      ScannedFileCase{"plain.png", "png", "image", nullptr},
                      ScannedFileCase{"plain.webp", "webp", "image", nullptr},
                      ScannedFileCase{"plain.bmp", "bmp", "image", nullptr},
                      ScannedFileCase{"plain.tif", "tiff", "image", nullptr},
                      ScannedFileCase{"photo.heic", "heic", "image", nullptr},
                      ScannedFileCase{"png_named.jpg", "png", "image", nullptr},
                      // The scanner only looks at the first bytes; decoding is the thumbnail step's.
                      ScannedFileCase{"cut_in_exif.jpg", "jpg", "image", nullptr},
                      ScannedFileCase{"empty.jpg", nullptr, nullptr, "empty_file"},
                      ScannedFileCase{"tiny.jpg", nullptr, nullptr, "not_image"},
                      ScannedFileCase{"riff11.webp", nullptr, nullptr, "not_image"},
                      ScannedFileCase{"text_named.jpg", nullptr, nullptr, "not_image"},
                      ScannedFileCase{"readme.txt", nullptr, nullptr, "not_image"},
                      ScannedFileCase{"noext", nullptr, nullptr, "not_image"},
                      ScannedFileCase{".jpg", nullptr, nullptr, "not_image"},
                      ScannedFileCase{"gone.jpg", nullptr, nullptr, "source_missing"}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return name;
    });

struct ContentCase {
  const char* name;
  const char* fileName;
  QByteArray content;
  const char* format;  // accepted when set
  const char* reason;
};

class ContentFileTest : public ScannerFileTest, public ::testing::WithParamInterface<ContentCase> {};

// The detected format must belong to the family of the name's extension; it need not equal it.
TEST_P(ContentFileTest, NeedsContentOfTheNamesFamily) {
  const ContentCase& c = GetParam();
  writeBytes(path(QString::fromLatin1(c.fileName)), c.content);
  const ScanFileOutcome outcome = inspect(path(QString::fromLatin1(c.fileName)));
  if (c.format != nullptr) {
    ASSERT_TRUE(std::holds_alternative<ScannedFile>(outcome)) << std::get<ScanSkip>(outcome).reason.toStdString();
    EXPECT_EQ(std::get<ScannedFile>(outcome).format, QString::fromLatin1(c.format));
  } else {
    ASSERT_TRUE(std::holds_alternative<ScanSkip>(outcome));
    EXPECT_EQ(std::get<ScanSkip>(outcome).reason, QString::fromLatin1(c.reason));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, ContentFileTest,
    ::testing::Values(ContentCase{"mp4_named_quicktime", "clip.mp4", ftyp("qt  "), "mov", nullptr},
                      ContentCase{"heif_named_mif1", "photo.heif", ftyp("mif1"), "heic", nullptr},
                      ContentCase{"heic_with_video_brand", "photo.heic", ftyp("mp42"), nullptr, "not_image"},
                      ContentCase{"jpeg_named_mp4", "clip.mp4", padded("\xFF\xD8\xFF\xE0"), nullptr, "not_image"},
                      ContentCase{"webm_named_mkv", "clip.mkv", padded(kEbml + "webm"), "webm", nullptr},
                      ContentCase{"avi_upper_case_name", "CLIP.AVI", padded(QByteArray("RIFF\0\0\0\0AVI ", 12)), "avi",
                                  nullptr},
                      ContentCase{"avif_named_heic", "photo.heic", ftyp("avif"), nullptr, "not_image"},
                      ContentCase{"tiff_named_tif", "scan.tif", QByteArray("II*\0", 4) + QByteArray(100, '\0'), "tiff",
                                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerFileTest, IdentityCoversTheWholeContentAcrossChunks) {
  // Larger than one read chunk and not a multiple of it.
  QByteArray content("\xFF\xD8\xFF\xE0", 4);
  for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) content.append(static_cast<char>((i * 131) ^ (i >> 7)));
  writeBytes(path(QStringLiteral("big.jpg")), content);

  const ScanFileOutcome outcome = inspect(path(QStringLiteral("big.jpg")));
  ASSERT_TRUE(std::holds_alternative<ScannedFile>(outcome));
  const ScannedFile& scanned = std::get<ScannedFile>(outcome);
  EXPECT_EQ(scanned.fileHash, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
  EXPECT_EQ(scanned.fileHash, sha256sumOf(path(QStringLiteral("big.jpg"))));
  EXPECT_EQ(scanned.fileHash.size(), 64);
  EXPECT_EQ(scanned.size, content.size());
}

TEST_F(ScannerFileTest, TimesAreWholeUnixSeconds) {
  const QString file = path(QStringLiteral("a.jpg"));
  writeBytes(file, padded("\xFF\xD8\xFF\xE0"));
  {
    QFile handle(file);
    ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
    ASSERT_TRUE(handle.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6, 789), Qt::UTC),
                                   QFileDevice::FileModificationTime));
  }
  const ScanFileOutcome outcome = inspect(file);
  ASSERT_TRUE(std::holds_alternative<ScannedFile>(outcome));
  const ScannedFile& scanned = std::get<ScannedFile>(outcome);
  EXPECT_EQ(scanned.modifiedAt, 981'173'106);

  const QFileInfo info(file);
  const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
  EXPECT_EQ(scanned.changedAt, created.toMSecsSinceEpoch() / 1000);
}

TEST(UnixSecondsTest, TruncatesMillisecondsTowardZero) {
  EXPECT_EQ(unixSecondsOf(981'173'106, 789'000'000), 981'173'106);
  EXPECT_EQ(unixSecondsOf(0, 999'999'999), 0);
  // 1.5 s before the epoch is -1500 ms, which truncates to -1 s.
  EXPECT_EQ(unixSecondsOf(-2, 500'000'000), -1);
  EXPECT_EQ(unixSecondsOf(-2, 0), -2);
}

TEST_F(ScannerFileTest, FileSystemErrorsReachTheErrorCallbackAndRejectionsDoNot) {
  struct Call {
    QString path, error;
  };
  std::vector<Call> calls;
  auto record = [&](const QString& p, const QString& e) { calls.push_back({p, e}); };

  writeBytes(path(QStringLiteral("notes.jpg")), "plain text, no photo");
  writeBytes(path(QStringLiteral("empty.jpg")), {});
  EXPECT_EQ(awaitTask(scanner.scanFile(path(QStringLiteral("notes.jpg")), record)), std::nullopt);
  EXPECT_EQ(awaitTask(scanner.scanFile(path(QStringLiteral("empty.jpg")), record)), std::nullopt);
  EXPECT_TRUE(calls.empty());

  EXPECT_EQ(awaitTask(scanner.scanFile(path(QStringLiteral("missing.jpg")), record)), std::nullopt);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, path(QStringLiteral("missing.jpg")));
  EXPECT_FALSE(calls[0].error.isEmpty());

  writeBytes(path(QStringLiteral("ok.png")), padded("\x89PNG\r\n\x1A\n"));
  const auto scanned = awaitTask(scanner.scanFile(path(QStringLiteral("ok.png")), record));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->format, QStringLiteral("png"));
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ScannerFileTest, UnreadableFileIsAFileSystemError) {
  const QString file = path(QStringLiteral("locked.jpg"));
  writeBytes(file, padded("\xFF\xD8\xFF\xE0"));
  const QByteArray encoded = QFile::encodeName(file);
  ASSERT_EQ(::chmod(encoded.constData(), 0), 0);
  // The folder stays searchable, so that its status is read and the refusal comes from the open.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);

  // Root reads every file: the check runs on this thread with an ordinary user's rights.
  const OrdinaryFileRights asOrdinaryUser;
  ASSERT_TRUE(OrdinaryFileRights::inEffect());
  ASSERT_TRUE(readFileStatus(file).has_value()) << "the test folder's parents must be searchable by every user";
  ASSERT_NE(::faccessat(AT_FDCWD, encoded.constData(), R_OK, AT_EACCESS), 0);

  const ScanFileOutcome outcome = ScannerService::_inspectFileSync(file);
  ASSERT_TRUE(std::holds_alternative<ScanSkip>(outcome));
  EXPECT_EQ(std::get<ScanSkip>(outcome).reason, skip_reason::fsError);
  EXPECT_TRUE(std::get<ScanSkip>(outcome).isFileSystemError());
}

TEST_F(ScannerFileTest, SpecialFilesWithPhotoNamesAreNotOpened) {
  // A FIFO would block a reader until a writer comes; a folder cannot be read at all.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.jpg"))).constData(), 0644), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));
  for (const char* name : {"pipe.jpg", "folder.jpg"}) {
    const ScanFileOutcome outcome = inspect(path(QString::fromLatin1(name)));
    ASSERT_TRUE(std::holds_alternative<ScanSkip>(outcome)) << name;
    EXPECT_EQ(std::get<ScanSkip>(outcome).reason, skip_reason::notImage) << name;
  }
}

TEST_F(ScannerFileTest, ReadPathIsTheCleanPathWithoutResolvingLinks) {
  writeBytes(path(QStringLiteral("elsewhere/real.jpg")), padded("\xFF\xD8\xFF\xE0"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("library")));
  ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere/real.jpg")), path(QStringLiteral("library/link.jpg"))));

  const auto scanned = awaitTask(scanner.scanFile(dir.path() + QStringLiteral("/library/./../library//link.jpg")));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->readPath, path(QStringLiteral("library/link.jpg")));
  EXPECT_EQ(scanned->fileHash, sha256sumOf(path(QStringLiteral("elsewhere/real.jpg"))));
}

// ---- walks

struct WalkResult {
  std::vector<QString> files;  // read paths, in the order yielded
  std::vector<ScanSkip> skips;
  std::vector<QString> bundles;
};

// Runs a whole walk; `afterEach` runs after each yielded file, before the next is asked for.
WalkResult walk(const QString& root, const std::function<void(const ScannedFile&)>& afterEach = {}) {
  WalkResult result;
  auto run = [&]() -> QCoro::Task<void> {
    ScannerService scanner;
    auto files = scanner.scan(
        root, [&](const QString& bundle) { result.bundles.push_back(bundle); },
        [&](const ScanSkip& skip) { result.skips.push_back(skip); });
    auto it = co_await files.begin();
    while (it != files.end()) {
      result.files.push_back((*it).readPath);
      if (afterEach) afterEach(*it);
      co_await ++it;
    }
  };
  awaitTask(run());
  return result;
}

std::vector<QString> reasonsOf(const std::vector<ScanSkip>& skips) {
  std::vector<QString> reasons;
  for (const ScanSkip& skip : skips) reasons.push_back(QFileInfo(skip.path).fileName() + u'=' + skip.reason);
  return reasons;
}

class ScannerWalkTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString root() const { return dir.filePath(QStringLiteral("root")); }
  QString at(const QString& relative) const { return root() + u'/' + relative; }
  void photo(const QString& relative, const QByteArray& marker = "x") {
    writeBytes(at(relative), QByteArray("\xFF\xD8\xFF\xE0", 4) + marker);
  }
  void link(const QString& target, const QString& relative) { ASSERT_TRUE(QFile::link(target, at(relative))); }
};

TEST_F(ScannerWalkTest, YieldsEveryMediaFileOnceAndReportsTheRest) {
  photo(QStringLiteral("a.jpg"), "a");
  photo(QStringLiteral("sub/b.jpg"), "b");
  photo(QStringLiteral("sub/deeper/c.jpg"), "c");
  writeBytes(at(QStringLiteral("sub/clip.mp4")), ftyp("isom"));
  writeBytes(at(QStringLiteral("readme.txt")), "text");
  writeBytes(at(QStringLiteral("sub/empty.jpg")), {});
  link(at(QStringLiteral("sub")), QStringLiteral("sub/deeper/up"));   // a link back to an ancestor
  link(at(QStringLiteral("sub/deeper")), QStringLiteral("twin"));     // a second way into one folder
  link(at(QStringLiteral("nowhere")), QStringLiteral("dangling.jpg"));

  const WalkResult result = walk(root());

  // Each file appears once; the folder reached through two ways is walked at the first one met.
  ASSERT_EQ(result.files.size(), 4u);
  std::vector<QString> names;
  for (const QString& file : result.files) names.push_back(QFileInfo(file).fileName());
  EXPECT_THAT(names, UnorderedElementsAre("a.jpg", "b.jpg", "c.jpg", "clip.mp4"));
  const QString c = *std::find_if(result.files.begin(), result.files.end(),
                                  [](const QString& f) { return f.endsWith(QLatin1String("/c.jpg")); });
  EXPECT_TRUE(c == at(QStringLiteral("sub/deeper/c.jpg")) || c == at(QStringLiteral("twin/c.jpg"))) << c.toStdString();
  EXPECT_THAT(reasonsOf(result.skips),
              UnorderedElementsAre("readme.txt=not_image", "empty.jpg=empty_file", "dangling.jpg=source_missing"));
  EXPECT_TRUE(result.bundles.empty());
}

TEST_F(ScannerWalkTest, FoldersAreWalkedDepthFirst) {
  photo(QStringLiteral("one/a.jpg"));
  photo(QStringLiteral("one/inner/b.jpg"));
  photo(QStringLiteral("two/c.jpg"));
  const WalkResult result = walk(root());
  ASSERT_EQ(result.files.size(), 3u);
  // The files of one top folder come together, whichever folder the listing gives first.
  const auto positionOf = [&](const char* name) {
    return std::find(result.files.begin(), result.files.end(), at(QString::fromLatin1(name))) - result.files.begin();
  };
  const auto a = positionOf("one/a.jpg"), b = positionOf("one/inner/b.jpg"), c = positionOf("two/c.jpg");
  EXPECT_EQ(std::abs(a - b), 1);
  EXPECT_TRUE(c == 0 || c == 2);
}

TEST_F(ScannerWalkTest, LinkLoopOfTheFixtureTreeEnds) {
  REQUIRE_SCAN_FIXTURES();
  const WalkResult result = walk(fixturePath(QStringLiteral("loop_tree")));
  EXPECT_THAT(result.files, UnorderedElementsAre(fixturePath(QStringLiteral("loop_tree/top.jpg")),
                                                 fixturePath(QStringLiteral("loop_tree/sub/inner.jpg"))));
}

TEST_F(ScannerWalkTest, LinkedFileKeepsThePathInsideTheFolder) {
  writeBytes(dir.filePath(QStringLiteral("outside/real.jpg")), QByteArray("\xFF\xD8\xFF\xE0outside", 11));
  photo(QStringLiteral("keep.jpg"));
  link(dir.filePath(QStringLiteral("outside/real.jpg")), QStringLiteral("linked.jpg"));

  const WalkResult result = walk(root() + QStringLiteral("/"));
  EXPECT_THAT(result.files, UnorderedElementsAre(at(QStringLiteral("keep.jpg")), at(QStringLiteral("linked.jpg"))));
}

// ---- links: one file gives one path, whatever way the walk meets it first

TEST_F(ScannerWalkTest, TwoLinksToOnePhotoGiveItOnceUnderItsRealPath) {
  photo(QStringLiteral("sub/real.jpg"));
  link(at(QStringLiteral("sub/real.jpg")), QStringLiteral("0_first.jpg"));  // before the real file by name
  link(at(QStringLiteral("sub/real.jpg")), QStringLiteral("z_last.jpg"));   // after it
  const WalkResult result = walk(root());
  EXPECT_EQ(result.files, std::vector<QString>{at(QStringLiteral("sub/real.jpg"))});
  EXPECT_TRUE(result.skips.empty());
}

// A folder of the tree that is also reached through a link inside the tree: its files are
// given under the real folder, whether the link's name sorts before or after the folder's and
// whichever of the two was made first (file systems list in different orders).
class AliasedFolderWalkTest : public ScannerWalkTest, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(AliasedFolderWalkTest, FilesAreGivenUnderTheRealFolder) {
  const AliasCase& c = GetParam();
  const QString real = QString::fromLatin1(c.real);
  const QString alias = QString::fromLatin1(c.alias);
  ASSERT_TRUE(QDir().mkpath(root()));
  if (c.aliasMadeFirst) link(at(real), alias);
  photo(real + QStringLiteral("/p.jpg"), "p");
  photo(real + QStringLiteral("/deep/q.jpg"), "q");
  if (!c.aliasMadeFirst) link(at(real), alias);

  const WalkResult result = walk(root());
  EXPECT_THAT(result.files, UnorderedElementsAre(at(real + QStringLiteral("/p.jpg")), at(real + QStringLiteral("/deep/q.jpg"))));
}

INSTANTIATE_TEST_SUITE_P(Orders, AliasedFolderWalkTest, ::testing::ValuesIn(aliasCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A picked folder that is itself a link keeps the spelling it was picked with; links below it
// are resolved.
TEST_F(ScannerWalkTest, APickedLinkKeepsItsSpellingAndLinksBelowItAreResolved) {
  photo(QStringLiteral("sub/x.jpg"));
  link(at(QStringLiteral("sub")), QStringLiteral("alias"));
  const QString picked = dir.filePath(QStringLiteral("picked"));
  ASSERT_TRUE(QFile::link(root(), picked));
  const WalkResult result = walk(picked);
  EXPECT_EQ(result.files, std::vector<QString>{picked + QStringLiteral("/sub/x.jpg")});
}

// What lies behind a link that leads out of the tree keeps the link's path: the first such link
// by name. Below it, links are resolved as in the tree itself.
struct OutsideCase {
  const char* name;
  const char* folderLink;
  const char* fileLink;
  const char* expectedOutsidePhoto;
};
void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class OutsideLinkWalkTest : public ScannerWalkTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideLinkWalkTest, FilesBehindALinkOutOfTheTreeComeOnce) {
  const OutsideCase& c = GetParam();
  const QString outside = dir.filePath(QStringLiteral("outside"));
  writeBytes(outside + QStringLiteral("/o.jpg"), QByteArray("\xFF\xD8\xFF\xE0o", 5));
  writeBytes(outside + QStringLiteral("/sub/s.jpg"), QByteArray("\xFF\xD8\xFF\xE0s", 5));
  ASSERT_TRUE(QFile::link(outside + QStringLiteral("/sub"), outside + QStringLiteral("/alias")));
  photo(QStringLiteral("in.jpg"));
  link(outside, QString::fromLatin1(c.folderLink));
  link(outside + QStringLiteral("/o.jpg"), QString::fromLatin1(c.fileLink));

  const WalkResult result = walk(root());
  const QString folderLink = at(QString::fromLatin1(c.folderLink));
  EXPECT_THAT(result.files, UnorderedElementsAre(at(QStringLiteral("in.jpg")), at(QString::fromLatin1(c.expectedOutsidePhoto)),
                                                 folderLink + QStringLiteral("/sub/s.jpg")));
}

INSTANTIATE_TEST_SUITE_P(Names, OutsideLinkWalkTest,
                         ::testing::Values(OutsideCase{"folder_link_first", "b_out", "c_photo.jpg", "b_out/o.jpg"},
                                           OutsideCase{"file_link_first", "d_out", "a_photo.jpg", "a_photo.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BundleCase {
  const char* name;
  const char* folder;
  bool reported;
};

class BundleWalkTest : public ScannerWalkTest, public ::testing::WithParamInterface<BundleCase> {};

TEST_P(BundleWalkTest, BundlesAreReportedAndNotEntered) {
  const BundleCase& c = GetParam();
  const QString folder = QString::fromLatin1(c.folder);
  photo(folder + QStringLiteral("/inside.jpg"));
  photo(QStringLiteral("outside.jpg"));

  const WalkResult result = walk(root());
  if (c.reported) {
    EXPECT_EQ(result.bundles, std::vector<QString>{at(folder)});
    EXPECT_EQ(result.files, std::vector<QString>{at(QStringLiteral("outside.jpg"))});
  } else {
    EXPECT_TRUE(result.bundles.empty());
    EXPECT_THAT(result.files, UnorderedElementsAre(at(QStringLiteral("outside.jpg")), at(folder + QStringLiteral("/inside.jpg"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, BundleWalkTest,
                         ::testing::Values(BundleCase{"photos_library", "MyTrip.photoslibrary", true},
                                           BundleCase{"aperture_upper_case", "X.APLIBRARY", true},
                                           BundleCase{"migrated", "Old.migratedphotolibrary", true},
                                           BundleCase{"photo_booth", "Photo Booth Library", true},
                                           BundleCase{"nested_bundle", "trips/Summer.photoslibrary", true},
                                           BundleCase{"dot_first", ".photoslibrary", false},
                                           BundleCase{"photo_booth_other_case", "photo booth library", false},
                                           BundleCase{"suffix_in_middle", "a.photoslibrary.backup", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerWalkTest, RootIsWalkedEvenWithABundleName) {
  writeBytes(dir.filePath(QStringLiteral("Chosen.photoslibrary/a.jpg")), QByteArray("\xFF\xD8\xFF\xE0", 4));
  const WalkResult result = walk(dir.filePath(QStringLiteral("Chosen.photoslibrary")));
  EXPECT_EQ(result.files, std::vector<QString>{dir.filePath(QStringLiteral("Chosen.photoslibrary/a.jpg"))});
  EXPECT_TRUE(result.bundles.empty());
}

TEST_F(ScannerWalkTest, RootsThatAreNoFoldersYieldNothing) {
  photo(QStringLiteral("a.jpg"));
  for (const QString& bad : {dir.filePath(QStringLiteral("missing")), at(QStringLiteral("a.jpg"))}) {
    const WalkResult result = walk(bad);
    EXPECT_TRUE(result.files.empty()) << bad.toStdString();
    EXPECT_TRUE(result.skips.empty()) << bad.toStdString();
  }
}

// Files that vanish or change into something else between the listing and their turn are
// skipped with their reason, and the walk goes on with the next file.
TEST_F(ScannerWalkTest, FilesChangingDuringTheWalkAreSkippedAndTheWalkGoesOn) {
  // The first file and those read ahead with it, then three more.
  const int count = static_cast<int>(ScannerService::kFilesReadAhead) + 4;
  QStringList names;
  for (int k = 0; k < count; ++k) names << QStringLiteral("%1.jpg").arg(k, 2, 10, QLatin1Char('0'));
  for (const QString& name : names) photo(name, name.toLatin1());

  std::vector<QString> changed;
  const WalkResult result = walk(root(), [&](const ScannedFile& first) {
    if (!changed.empty()) return;
    ASSERT_EQ(first.readPath, at(names.front()));
    // The last three are still waiting for their turn: the walk reads only so far ahead.
    for (const QString& name : names.mid(count - 3)) changed.push_back(at(name));
    ASSERT_TRUE(QFile::remove(changed[0]));
    ASSERT_TRUE(QFile::remove(changed[1]));
    ASSERT_EQ(::mkfifo(QFile::encodeName(changed[1]).constData(), 0644), 0);
    ASSERT_TRUE(QFile::remove(changed[2]));
    ASSERT_TRUE(QDir().mkdir(changed[2]));
  });

  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(result.files.size(), static_cast<size_t>(count - 3));
  std::vector<std::pair<QString, QString>> skips;
  for (const ScanSkip& skip : result.skips) skips.emplace_back(skip.path, skip.reason);
  EXPECT_THAT(skips, UnorderedElementsAre(std::pair{changed[0], skip_reason::sourceMissing},
                                          std::pair{changed[1], skip_reason::notImage},
                                          std::pair{changed[2], skip_reason::notImage}));
}

// A name that is not UTF-8 (an old camera's, another system's) is walked and yielded under its
// bytes, in a folder of such a name too, and its path leads back to the file.
TEST_F(ScannerWalkTest, NamesThatAreNotUtf8AreWalkedUnderTheirBytes) {
  photo(QStringLiteral("fine.jpg"));
  const QByteArray top = QFile::encodeName(root());
  const NativeTreeRemoval removal(top);
  ASSERT_EQ(::mkdir((top + "/d\xfcr").constData(), 0755), 0);
  const QList<QByteArray> names{"/\xff\xfe.jpg", "/d\xfcr/caf\xe9.jpg"};
  for (const QByteArray& name : names) {
    const int fd = ::open((top + name).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\xFF\xD8\xFF\xE0" "x", 5), 5);
    ::close(fd);
  }

  std::vector<ScannedFile> found;
  const WalkResult result = walk(root(), [&](const ScannedFile& file) { found.push_back(file); });
  EXPECT_TRUE(result.skips.empty());
  std::vector<QByteArray> bytes;
  for (const ScannedFile& file : found) {
    bytes.push_back(nativePath(file.readPath));
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.fileHash, QString::fromLatin1(QCryptographicHash::hash("\xFF\xD8\xFF\xE0" "x", QCryptographicHash::Sha256).toHex()));
  }
  EXPECT_THAT(bytes, UnorderedElementsAre(top + "/fine.jpg", top + names[0], top + names[1]));
}

TEST_F(ScannerWalkTest, StoppingEarlyEndsTheWalk) {
  for (int i = 0; i < 20; ++i) photo(QStringLiteral("%1.jpg").arg(i));
  std::vector<QString> taken;
  int skipped = 0;
  auto run = [&]() -> QCoro::Task<void> {
    ScannerService scanner;
    auto files = scanner.scan(root(), {}, [&](const ScanSkip&) { ++skipped; });
    auto it = co_await files.begin();
    if (it != files.end()) taken.push_back((*it).readPath);
  };
  awaitTask(run());
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_EQ(skipped, 0);
}

}  // namespace
}  // namespace zentu::testing
