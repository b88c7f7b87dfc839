#pragma once
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <memory>

namespace orvane::platform {

// A network manager that keeps no cookies, no cache and no credentials between requests.
std::unique_ptr<QNetworkAccessManager> makeEphemeralSession(QObject* parent = nullptr);
// Marks one request so that it neither sends nor stores cookies, cache entries or credentials.
void makeEphemeral(QNetworkRequest& request);

}  // namespace orvane::platform
