// SPDX-License-Identifier: GPL-3.0-or-later
// The files written on the way out: on a full disk each keeps what the previous run left and
// says that it was not written, instead of leaving half a file.

#include "app/services/cloud/teardown_breadcrumb.h"
#include "app/utils/clock.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TeardownBreadcrumbTest, AWriteThatMeetsAFullDiskKeepsThePreviousFile) {
  QTemporaryDir dir;
  ManualClock clock{1'700'000'000'000};
  TeardownBreadcrumb breadcrumb(clock);
  breadcrumb.setFolder(dir.path());
  QString detail = QStringLiteral("short");
  breadcrumb.registerProbe(QStringLiteral("detail"), [&detail] { return QJsonValue(detail); });
  const CleanupReport smallReport{{QStringLiteral("face_queue"), QStringLiteral("ok")}};
  const CleanupReport largeReport{{QStringLiteral("face_queue"), QString(5000, u'q')}};

  struct Case {
    const char* name;
    QString file;
    std::function<bool()> write;
  };
  for (const Case& c : {Case{"breadcrumb", TeardownBreadcrumb::kBreadcrumbFile, [&] { return breadcrumb.write(); }},
                        Case{"cleanup_report", TeardownBreadcrumb::kCleanupReportFile,
                             [&] { return breadcrumb.writeCleanupReport(detail.size() > 5 ? largeReport : smallReport); }}}) {
    SCOPED_TRACE(c.name);
    const QString path = QDir(dir.path()).filePath(c.file);
    detail = QStringLiteral("short");
    ASSERT_TRUE(c.write());
    const QByteArray before = readAll(path);
    ASSERT_TRUE(QJsonDocument::fromJson(before).isObject());

    // Small enough to sit in a write buffer until the file is closed.
    detail = QString(5000, u'd');
    bool written = true;
    {
      const FileSizeLimit fullDisk(static_cast<rlim_t>(before.size()) + 1000);
      written = c.write();
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(readAll(path), before) << QFileInfo(path).size() << " bytes on disk";
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{TeardownBreadcrumb::kBreadcrumbFile, TeardownBreadcrumb::kCleanupReportFile}));
}

}  // namespace
}  // namespace zentu::testing
