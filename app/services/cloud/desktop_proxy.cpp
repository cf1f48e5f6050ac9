// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/desktop_proxy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

namespace zentu {

std::optional<QByteArray> DesktopProxy::proxyFor(const QUrl& url) const {
  const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
  // The first is the desktop's choice; the others are what to try should it fail, which a
  // request that is never sent twice does not do.
  if (proxies.isEmpty() || proxies.first().hostName().isEmpty()) return std::nullopt;
  const QNetworkProxy& proxy = proxies.first();
  QUrl address;
  switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
      address.setScheme(QStringLiteral("http"));
      break;
    case QNetworkProxy::Socks5Proxy:
      // The proxy resolves the name, as a desktop's SOCKS setting means.
      address.setScheme(QStringLiteral("socks5h"));
      break;
    default:
      return std::nullopt;
  }
  address.setHost(proxy.hostName());
  if (proxy.port() > 0) address.setPort(proxy.port());
  address.setUserName(proxy.user());
  address.setPassword(proxy.password());
  return address.toEncoded();
}

}  // namespace zentu
