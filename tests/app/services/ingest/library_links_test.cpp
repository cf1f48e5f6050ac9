// SPDX-License-Identifier: GPL-3.0-or-later
// Folder trees with symbolic links, scanned into a library: one file gives one row, under a path
// that does not depend on the order in which the walk meets the links, and that row stays put
// through rescans, a removed link, the prune and the private switch.

#include "app/services/library/database_service.h"
#include "app/services/ingest/alias_cases.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/utils/clock.h"

#include "app/services/ingest/real_path_parts.h"
#include "app/services/ingest/sorted_photo_walk.h"

#include "support/await_task.h"
#include "support/no_frames.h"
#include "support/bind_mount.h"
#include "support/qt_printers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <unistd.h>

namespace zentu::testing {
namespace {

class LibraryLinksTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock{1'700'000'000'000};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  MetadataService metadata;
  NoFrames frames;
  PipelineService pipeline{*db, thumbnails, metadata, frames, clock};
  int photos = 0;

  QString tree() const { return dir.filePath(QStringLiteral("tree")); }
  QString at(const QString& relative) const { return tree() + u'/' + relative; }

  // A small JPEG of its own content (each photo a different colour, so a different hash).
  void photo(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((++photos * 47) % 360, 200, 200));
    ASSERT_TRUE(image.save(path, "JPEG"));
  }

  static void link(const QString& target, const QString& path) { ASSERT_TRUE(QFile::link(target, path)); }
  static void hardLink(const QString& target, const QString& path) {
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
  }

  // A folder of each part side by side, a photo in the public one and two in the private one.
  QString both() const { return dir.filePath(QStringLiteral("both")); }
  QString publicFolder() const { return both() + QStringLiteral("/Public"); }
  QString vault() const { return both() + QStringLiteral("/vault"); }
  void photosOfBothParts() {
    photo(publicFolder() + QStringLiteral("/own.jpg"));
    photo(vault() + QStringLiteral("/a.jpg"));
    photo(vault() + QStringLiteral("/sub/b.jpg"));
  }

  qint64 addFolder(const QString& path) {
    ScanFolder folder;
    folder.path = path;
    folder.addedAt = 1;
    folder.cloudIncluded = true;
    return db->insertScanFolder(folder);
  }

  // Scans every folder of the library, as the background indexer does; the run's totals.
  PipelineTotals scan() {
    QStringList roots;
    for (const ScanFolder& folder : db->listScanFolders()) roots << folder.path;
    return scan(roots);
  }
  // A run over these folders only, as the indexer's run of one folder.
  PipelineTotals scan(const QStringList& roots) {
    PipelineTotals totals;
    auto run = [&]() -> QCoro::Task<void> {
      auto events = pipeline.run(roots);
      auto it = co_await events.begin();
      while (it != events.end()) {
        totals = totalsOf(*it);
        co_await ++it;
      }
    };
    awaitTask(run());
    return totals;
  }

  QStringList rows() {
    QStringList paths;
    for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT file_path FROM media ORDER BY file_path"))) {
      paths << *row.text(QStringLiteral("file_path"));
    }
    return paths;
  }

  QStringList publicPaths() {
    QStringList paths;
    for (const MediaItem& item : db->getRecentMediaByPrivacy(50, std::nullopt, false)) paths << item.filePath;
    paths.sort();
    return paths;
  }

  qint64 publicRows() {
    return *db->rawSelect(QStringLiteral("SELECT COUNT(*) AS c FROM public_media")).front().integer(QStringLiteral("c"));
  }

  // The rows stay as they are through a second scan and the prune, every row counts as inside
  // `folder`, and making that folder private hides them all.
  void expectRowsHoldAndFollowTheFolder(const QStringList& expected, const QString& folder, qint64 folderId) {
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(scan(), (PipelineTotals{0, expected.size(), 0, expected.size()}));
    EXPECT_EQ(db->pruneOrphanMedia(thumbnails.folder()), 0);
    EXPECT_EQ(rows(), expected);
    for (const QString& path : expected) EXPECT_EQ(db->resolveScanFolderPath(path), folder) << path.toStdString();

    EXPECT_EQ(publicRows(), expected.size());
    ASSERT_TRUE(db->setScanFolderPrivate(folderId, true));
    EXPECT_EQ(publicRows(), 0);
    EXPECT_EQ(db->getRecentMediaByPrivacy(50, std::nullopt, true).size(), static_cast<size_t>(expected.size()));
    ASSERT_TRUE(db->setScanFolderPrivate(folderId, false));
  }
};

TEST_F(LibraryLinksTest, TwoLinksToOnePhotoGiveOneRow) {
  photo(at(QStringLiteral("sub/real.jpg")));
  link(at(QStringLiteral("sub/real.jpg")), at(QStringLiteral("0_first.jpg")));
  link(at(QStringLiteral("sub/real.jpg")), at(QStringLiteral("z_last.jpg")));
  const qint64 id = addFolder(tree());

  EXPECT_EQ(scan(), (PipelineTotals{1, 0, 0}));
  expectRowsHoldAndFollowTheFolder({at(QStringLiteral("sub/real.jpg"))}, tree(), id);
}

// A folder of the tree that is also reached through a link inside the tree, with names that
// sort either way and made in either order (file systems list in different orders).
class AliasedFolderTest : public LibraryLinksTest, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(AliasedFolderTest, RowsLieUnderTheRealFolderAndOutliveTheLink) {
  const AliasCase& c = GetParam();
  const QString real = at(QString::fromLatin1(c.real));
  const QString alias = at(QString::fromLatin1(c.alias));
  ASSERT_TRUE(QDir().mkpath(real));
  if (c.aliasMadeFirst) link(real, alias);
  photo(real + QStringLiteral("/p.jpg"));
  photo(real + QStringLiteral("/deep/q.jpg"));
  if (!c.aliasMadeFirst) link(real, alias);
  const qint64 id = addFolder(tree());

  EXPECT_EQ(scan(), (PipelineTotals{2, 0, 0}));
  const QStringList expected = {real + QStringLiteral("/deep/q.jpg"), real + QStringLiteral("/p.jpg")};
  EXPECT_EQ(rows(), expected);

  // With the link gone the same rows are found again: nothing new, nothing lost.
  ASSERT_TRUE(QFile::remove(alias));
  expectRowsHoldAndFollowTheFolder(expected, tree(), id);
}

INSTANTIATE_TEST_SUITE_P(Orders, AliasedFolderTest, ::testing::ValuesIn(aliasCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder as picked is a link (a photo folder moved to another disk and linked back): rows
// keep the picked spelling, so they lie inside the folder for every folder test, and removing
// the folder removes them.
TEST_F(LibraryLinksTest, APickedFolderThatIsALinkKeepsItsRows) {
  const QString picked = dir.filePath(QStringLiteral("home/Pictures"));
  photo(at(QStringLiteral("sub/x.jpg")));
  link(at(QStringLiteral("sub")), at(QStringLiteral("a_alias")));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("home"))));
  link(tree(), picked);
  const qint64 id = addFolder(picked);

  EXPECT_EQ(scan(), (PipelineTotals{1, 0, 0}));
  expectRowsHoldAndFollowTheFolder({picked + QStringLiteral("/sub/x.jpg")}, picked, id);

  ASSERT_TRUE(db->deleteScanFolder(id));
  EXPECT_EQ(db->deleteMediaUnderFolder(picked, thumbnails.folder()), 1);
  EXPECT_TRUE(rows().isEmpty());
}

// Photos behind a link that leads out of the tree belong to the folder they were found in: they
// keep the link's path (the first such link by name), also when a second link leads to them.
TEST_F(LibraryLinksTest, PhotosBehindALinkOutOfTheTreeStayInTheFolder) {
  const QString outside = dir.filePath(QStringLiteral("outside"));
  photo(outside + QStringLiteral("/o.jpg"));
  photo(at(QStringLiteral("in.jpg")));
  link(outside, at(QStringLiteral("b_out")));
  link(outside + QStringLiteral("/o.jpg"), at(QStringLiteral("c_photo.jpg")));
  const qint64 id = addFolder(tree());

  EXPECT_EQ(scan(), (PipelineTotals{2, 0, 0}));
  expectRowsHoldAndFollowTheFolder({at(QStringLiteral("b_out/o.jpg")), at(QStringLiteral("in.jpg"))}, tree(), id);
}

// A link from one part of the library into the other: a folder that reaches the photos of the
// other part's folder stores none of them, whichever link leads there and whichever folder is
// scanned first, so a private photo never reaches the public part nor a public photo the private
// part. Rows that a scan stored through such a link before the folder was made private go with
// the next scan, and the same files stay indexed under their own folder.
enum class Order { privateFirst, publicFirst, privateAfterAScan };

struct PrivateLinkCase {
  const char* name;
  const char* holder;  // the folder that holds the link: "Public" or "vault"
  const char* link;    // inside that folder
  const char* target;  // relative to the folder that holds both
  Order order;
  bool hard = false;   // a hard link, to a photo
};
inline void PrintTo(const PrivateLinkCase& c, std::ostream* os) { *os << c.name; }

class PrivateBehindALinkTest : public LibraryLinksTest, public ::testing::WithParamInterface<PrivateLinkCase> {};

TEST_P(PrivateBehindALinkTest, PrivatePhotosStayUnderTheirPrivateFolder) {
  const PrivateLinkCase& c = GetParam();
  const QString both = this->both();
  const QString publicFolder = this->publicFolder();
  const QString vault = this->vault();
  photosOfBothParts();
  const QString linkPath = both + u'/' + QString::fromLatin1(c.holder) + u'/' + QString::fromLatin1(c.link);
  if (c.hard) {
    hardLink(both + u'/' + QString::fromLatin1(c.target), linkPath);
  } else {
    link(both + u'/' + QString::fromLatin1(c.target), linkPath);
  }
  // A loop of links inside the private folder does not keep the walk going.
  link(vault, vault + QStringLiteral("/sub/loop"));
  switch (c.order) {
    case Order::privateFirst:
      ASSERT_TRUE(db->setScanFolderPrivate(addFolder(vault), true));
      addFolder(publicFolder);
      break;
    case Order::publicFirst:
      addFolder(publicFolder);
      ASSERT_TRUE(db->setScanFolderPrivate(addFolder(vault), true));
      break;
    case Order::privateAfterAScan: {
      addFolder(publicFolder);
      const qint64 vaultId = addFolder(vault);
      scan();
      const QStringList before = rows();
      ASSERT_TRUE(
          std::any_of(before.begin(), before.end(), [&](const QString& path) { return path.startsWith(linkPath); }));
      ASSERT_TRUE(db->setScanFolderPrivate(vaultId, true));
      break;
    }
  }

  const PipelineTotals firstScan = scan();
  EXPECT_EQ(firstScan.failed, 0);
  if (c.order != Order::privateAfterAScan) EXPECT_EQ(firstScan, (PipelineTotals{3, 0, 0}));
  const QStringList expected = {publicFolder + QStringLiteral("/own.jpg"), vault + QStringLiteral("/a.jpg"),
                                vault + QStringLiteral("/sub/b.jpg")};
  EXPECT_EQ(rows(), expected);
  for (const QString& path : rows()) EXPECT_FALSE(path.startsWith(linkPath)) << path.toStdString();

  EXPECT_EQ(publicRows(), 1);
  const std::vector<MediaItem> publicItems = db->getRecentMediaByPrivacy(50, std::nullopt, false);
  ASSERT_EQ(publicItems.size(), 1u);
  EXPECT_EQ(publicItems.front().filePath, publicFolder + QStringLiteral("/own.jpg"));
  const std::vector<MediaItem> privateItems = db->getRecentMediaByPrivacy(50, std::nullopt, true);
  EXPECT_EQ(privateItems.size(), 2u);
  // The rows that stay keep their pictures, shared by content with the rows that went.
  for (const MediaItem& item : db->getMediaUnderFolder(both)) {
    EXPECT_TRUE(QFileInfo::exists(item.thumbnailPath.value_or(QString()))) << item.filePath.toStdString();
  }

  EXPECT_EQ(scan(), (PipelineTotals{0, 3, 0, 3}));
  EXPECT_EQ(rows(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PrivateBehindALinkTest,
    ::testing::Values(
        PrivateLinkCase{"folder_link", "Public", "link_to_vault", "vault", Order::publicFirst},
        PrivateLinkCase{"folder_link_private_first", "Public", "link_to_vault", "vault", Order::privateFirst},
        PrivateLinkCase{"folder_link_made_private_later", "Public", "link_to_vault", "vault", Order::privateAfterAScan},
        PrivateLinkCase{"link_to_a_private_subfolder", "Public", "b_sub", "vault/sub", Order::publicFirst},
        PrivateLinkCase{"link_to_a_subfolder_made_private_later", "Public", "b_sub", "vault/sub",
                        Order::privateAfterAScan},
        PrivateLinkCase{"photo_link", "Public", "z_photo.jpg", "vault/a.jpg", Order::publicFirst},
        PrivateLinkCase{"photo_link_made_private_later", "Public", "z_photo.jpg", "vault/a.jpg",
                        Order::privateAfterAScan},
        PrivateLinkCase{"hard_link", "Public", "z_photo.jpg", "vault/a.jpg", Order::publicFirst, true},
        PrivateLinkCase{"hard_link_made_private_later", "Public", "z_photo.jpg", "vault/a.jpg",
                        Order::privateAfterAScan, true},
        PrivateLinkCase{"link_to_the_folder_above", "Public", "c_up", ".", Order::publicFirst},
        PrivateLinkCase{"link_to_the_folder_above_made_private_later", "Public", "c_up", ".",
                        Order::privateAfterAScan},
        PrivateLinkCase{"private_link_to_the_public_folder", "vault", "link_to_public", "Public", Order::privateFirst},
        PrivateLinkCase{"private_link_to_the_public_folder_made_private_later", "vault", "link_to_public", "Public",
                        Order::privateAfterAScan},
        PrivateLinkCase{"private_link_to_a_public_photo", "vault", "z_photo.jpg", "Public/own.jpg",
                        Order::publicFirst},
        PrivateLinkCase{"private_link_to_a_public_photo_made_private_later", "vault", "z_photo.jpg",
                        "Public/own.jpg", Order::privateAfterAScan}),
    [](const auto& info) { return std::string(info.param.name); });

// Hard links between the parts. A name shares nothing with the file's other names but the file
// itself: whichever folder a run scans first or alone, and whether the link was made before the
// first scan or between two (while the program was not running), a file with a name below the
// private folder is private by every name, and is stored under that name only.
enum class LinkDirection { privatePhotoGivenAPublicName, publicPhotoGivenAPrivateName };
enum class Runs { together, publicAloneFirst, privateAloneFirst };
enum class LinkMade { beforeTheFirstScan, betweenScans };
using HardLinkCase = std::tuple<LinkDirection, Runs, LinkMade>;

class HardLinkAcrossPartsTest : public LibraryLinksTest, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinkAcrossPartsTest, EveryNameOfAPrivateFileIsPrivate) {
  const auto [direction, runs, made] = GetParam();
  const QString publicFolder = this->publicFolder();
  const QString vault = this->vault();
  photosOfBothParts();
  addFolder(publicFolder);
  ASSERT_TRUE(db->setScanFolderPrivate(addFolder(vault), true));
  const bool privateToPublic = direction == LinkDirection::privatePhotoGivenAPublicName;
  const auto makeLink = [&] {
    const QString target = privateToPublic ? vault + QStringLiteral("/a.jpg") : publicFolder + QStringLiteral("/own.jpg");
    const QString name = privateToPublic ? publicFolder + QStringLiteral("/deep/z.jpg") : vault + QStringLiteral("/z.jpg");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(name).absolutePath()));
    hardLink(target, name);
  };
  const QStringList expectedPublic =
      privateToPublic ? QStringList{publicFolder + QStringLiteral("/own.jpg")} : QStringList{};
  bool linked = false;
  const auto scanInRuns = [&] {
    std::vector<QStringList> order;
    switch (runs) {
      case Runs::together: order = {{publicFolder, vault}}; break;
      case Runs::publicAloneFirst: order = {{publicFolder}, {vault}}; break;
      case Runs::privateAloneFirst: order = {{vault}, {publicFolder}}; break;
    }
    for (const QStringList& roots : order) {
      EXPECT_EQ(scan(roots).failed, 0);
      // After every run that walked the public folder since the link was made, not only the
      // last: the public side never holds the file.
      if (!linked || (made == LinkMade::betweenScans && !roots.contains(publicFolder))) continue;
      for (const QString& path : publicPaths()) {
        EXPECT_TRUE(path == publicFolder + QStringLiteral("/own.jpg") && privateToPublic) << path.toStdString();
      }
    }
  };

  if (made == LinkMade::betweenScans) {
    scanInRuns();
    EXPECT_EQ(publicPaths(), QStringList{publicFolder + QStringLiteral("/own.jpg")});
  }
  makeLink();
  linked = true;
  scanInRuns();

  const QStringList expected =
      privateToPublic ? QStringList{publicFolder + QStringLiteral("/own.jpg"), vault + QStringLiteral("/a.jpg"),
                                    vault + QStringLiteral("/sub/b.jpg")}
                      : QStringList{vault + QStringLiteral("/a.jpg"), vault + QStringLiteral("/sub/b.jpg"),
                                    vault + QStringLiteral("/z.jpg")};
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(publicPaths(), expectedPublic);
  // Nothing moves at the next scan.
  EXPECT_EQ(scan(), (PipelineTotals{0, 3, 0, 3}));
  EXPECT_EQ(rows(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HardLinkAcrossPartsTest,
    ::testing::Combine(::testing::Values(LinkDirection::privatePhotoGivenAPublicName,
                                         LinkDirection::publicPhotoGivenAPrivateName),
                       ::testing::Values(Runs::together, Runs::publicAloneFirst, Runs::privateAloneFirst),
                       ::testing::Values(LinkMade::beforeTheFirstScan, LinkMade::betweenScans)),
    [](const auto& info) {
      // One at a time: a structured binding's commas would split the macro's arguments.
      const LinkDirection direction = std::get<0>(info.param);
      const Runs runs = std::get<1>(info.param);
      const LinkMade made = std::get<2>(info.param);
      std::string name = direction == LinkDirection::privatePhotoGivenAPublicName ? "private_named_in_public"
                                                                                   : "public_named_in_private";
      name += runs == Runs::together ? "_together" : runs == Runs::publicAloneFirst ? "_public_alone_first"
                                                                                    : "_private_alone_first";
      name += made == LinkMade::beforeTheFirstScan ? "_linked_before" : "_linked_between";
      return name;
    });

// A bind mount shows a private folder's tree at a public path, with no link for a path's
// resolution to follow: the files are told by their identity. None is stored under the mount,
// a row an older walk stored there goes at the next scan, and the catch-up's walk, the watcher's
// test of one file and a scan of the public folder alone agree.
TEST_F(LibraryLinksTest, APrivateFolderBindMountedIntoAPublicOneStaysPrivate) {
  const QString publicFolder = this->publicFolder();
  const QString vault = this->vault();
  photosOfBothParts();
  ASSERT_TRUE(QDir().mkpath(publicFolder + QStringLiteral("/b")));
  const BindMount mount(vault, publicFolder + QStringLiteral("/b"));
  if (!mount.mounted()) GTEST_SKIP() << mount.refusal().toStdString();
  addFolder(publicFolder);
  ASSERT_TRUE(db->setScanFolderPrivate(addFolder(vault), true));
  // As an older build stored it.
  MediaItem stale;
  stale.filePath = publicFolder + QStringLiteral("/b/a.jpg");
  stale.fileHash = QString(64, u'a');
  stale.mediaType = QStringLiteral("image");
  db->insertMedia(stale);

  const std::vector<ScanFolder> folders = db->listScanFolders();
  SortedPhotoWalk walk(publicFolder, folders);
  for (const SortedPhotoWalk::Photo& found : walk.next(100)) {
    EXPECT_EQ(found.elsewhere, found.path.startsWith(publicFolder + QStringLiteral("/b/"))) << found.path.toStdString();
  }
  const RealPathParts parts = RealPathParts::resolve(folders);
  EXPECT_TRUE(parts.belongsElsewhere(publicFolder + QStringLiteral("/b/sub/b.jpg")));
  EXPECT_FALSE(parts.belongsElsewhere(publicFolder + QStringLiteral("/own.jpg")));

  EXPECT_EQ(scan({publicFolder}).failed, 0);
  EXPECT_EQ(publicPaths(), QStringList{publicFolder + QStringLiteral("/own.jpg")});
  scan();
  EXPECT_EQ(rows(), (QStringList{publicFolder + QStringLiteral("/own.jpg"), vault + QStringLiteral("/a.jpg"),
                                 vault + QStringLiteral("/sub/b.jpg")}));
  EXPECT_EQ(publicPaths(), QStringList{publicFolder + QStringLiteral("/own.jpg")});
}

}  // namespace
}  // namespace zentu::testing
