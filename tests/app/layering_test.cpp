// SPDX-License-Identifier: GPL-3.0-or-later
// The layers of the application, read from its sources: what each folder's files may include of
// the others. Records know no service, helpers know no widget or screen, services and platform
// layers know no screen or widget, the platform layers know no service (a service may use them,
// never the other way), widgets know no screen, and the platform-neutral algorithms know nothing
// of the application.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

struct LayerRule {
  const char* folder;         // under the source root
  QStringList mayNotInclude;  // folders under the source root
};

// "<file>: <include>" for every include of a forbidden folder by a file of `rule.folder`.
QStringList breaches(const LayerRule& rule) {
  const QDir root(QStringLiteral(ZENTU_SOURCE_DIR));
  static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"),
                                          QRegularExpression::MultilineOption);
  QStringList found;
  QDirIterator files(root.filePath(QString::fromLatin1(rule.folder)), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                     QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      found << path + QStringLiteral(": unreadable");
      continue;
    }
    const QString text = QString::fromUtf8(file.readAll());
    for (auto match = include.globalMatch(text); match.hasNext();) {
      const QString included = match.next().captured(1);
      for (const QString& forbidden : rule.mayNotInclude) {
        if (included.startsWith(forbidden + u'/')) found << root.relativeFilePath(path) + QStringLiteral(": ") + included;
      }
    }
  }
  return found;
}

TEST(LayeringTest, NoFileIncludesALayerItMayNotKnow) {
  const QStringList app = {QStringLiteral("app"), QStringLiteral("engine"), QStringLiteral("host"),
                           QStringLiteral("tools")};
  const std::vector<LayerRule> rules = {
      {"app/models", {QStringLiteral("app/services"), QStringLiteral("app/screens"), QStringLiteral("app/widgets"),
                      QStringLiteral("app/platform"), QStringLiteral("app/utils")}},
      {"app/utils", {QStringLiteral("app/services"), QStringLiteral("app/screens"), QStringLiteral("app/widgets"),
                     QStringLiteral("app/platform")}},
      {"app/services", {QStringLiteral("app/screens"), QStringLiteral("app/widgets")}},
      {"app/platform", {QStringLiteral("app/services"), QStringLiteral("app/screens"), QStringLiteral("app/widgets")}},
      {"app/widgets", {QStringLiteral("app/screens")}},
      {"shared", app},
  };
  for (const LayerRule& rule : rules) {
    const QStringList found = breaches(rule);
    EXPECT_TRUE(found.isEmpty()) << rule.folder << ":\n" << found.join(u'\n').toStdString();
  }
}

}  // namespace
}  // namespace zentu::testing
