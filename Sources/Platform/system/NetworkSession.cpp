/*
 * Builds network access that keeps nothing between requests: a manager whose cookie jar takes and
 * gives no cookies and which has no cache, and request attributes that stop the manager from
 * loading or saving cookies, cache entries or credentials by itself.
 */
#include "Platform/system/NetworkSession.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace orvane::platform {

namespace {

// Accepts no cookie and offers none.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

}  // namespace

std::unique_ptr<QNetworkAccessManager> makeEphemeralSession(QObject* parent) {
  auto session = std::make_unique<QNetworkAccessManager>(parent);
  // Parented to the session, so the jar is destroyed along with it.
  session->setCookieJar(new NoCookies(session.get()));
  session->setCache(nullptr);
  return session;
}

void makeEphemeral(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
}

}  // namespace orvane::platform
