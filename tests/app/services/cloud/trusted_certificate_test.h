// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fixture for tests of the cloud client over TLS: a certificate made once per suite by the TLS
// fixture script, trusted through the process's default TLS configuration during each test, and
// the server side's configuration that presents it. `untrusting` is the default configuration
// before the certificate was added, for a test that needs a certificate nobody vouches for.

#include "api_stream_server.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {

class TrustedCertificateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates = new QTemporaryDir;
    QProcess make;
    make.start(QStringLiteral(ZENTU_TLS_FIXTURE_SCRIPT), {certificates->path()});
    ASSERT_TRUE(make.waitForFinished(60'000) && make.exitCode() == 0) << make.readAllStandardError().toStdString();
  }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }

  void SetUp() override {
    QFile certificateFile(certificates->filePath(QStringLiteral("cert.pem")));
    QFile keyFile(certificates->filePath(QStringLiteral("key.pem")));
    ASSERT_TRUE(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
    key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    ASSERT_FALSE(certificate.isNull());
    ASSERT_FALSE(key.isNull());
    untrusting = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = untrusting;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
  }
  void TearDown() override { QSslConfiguration::setDefaultConfiguration(untrusting); }

  // A plan of the test server that answers over TLS with the certificate.
  StreamServer::Plan tlsPlan(StreamServer::Kind kind, QByteArray body = {}) const {
    StreamServer::Plan plan;
    plan.kind = kind;
    plan.body = std::move(body);
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(certificate);
    server.setPrivateKey(key);
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    plan.tls = server;
    return plan;
  }

  static inline QTemporaryDir* certificates = nullptr;
  QSslCertificate certificate;
  QSslKey key;
  QSslConfiguration untrusting;
};

}  // namespace zentu::testing
