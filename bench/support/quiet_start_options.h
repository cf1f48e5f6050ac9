// SPDX-License-Identifier: GPL-3.0-or-later
// How the start benches build the composition root: the folders given, the real clock, a cloud
// address where nothing listens, a placeholder for the screens, the session kept in memory
// rather than the desktop's keyring, and only errors logged.
#pragma once

#include "app/app_root.h"
#include "app/main.h"
#include "app/services/cloud/secure_storage.h"
#include "app/utils/clock.h"

#include <cstdio>
#include <memory>

namespace zentu::bench {

inline AppRoot::Options quietStartOptions(AppFolders folders) {
  AppRoot::Options options;
  options.folders = std::move(folders);
  options.clock = std::make_shared<SystemClock>();
  options.cloudBaseUrl = QStringLiteral("http://127.0.0.1:9");
  options.rootWidget = &placeholderRootWidget;
  options.openSecureStorage = [](AppFolders, DatabaseService&) -> QCoro::Task<std::unique_ptr<SecureStorage>> {
    co_return std::make_unique<MemorySecureStorage>();
  };
  options.logInfo = [](const QString&, const QString&) {};
  options.logError = [](const QString& tag, const QString& message) {
    std::fprintf(stderr, "[%s] %s\n", qPrintable(tag), qPrintable(message));
  };
  return options;
}

}  // namespace zentu::bench
