#include "Orvane/services/UpdateChecker.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <charconv>

#include "BuildSettings.h"
#include "Platform/system/NetworkSession.h"

namespace orvane {

using Release = UpdateCheck::Release;

UpdateChecker::UpdateChecker(QNetworkAccessManager* session, std::int64_t build, std::optional<QUrl> feed,
                             QObject* parent)
    : QObject(parent), session_(session), build_(build), feed_(std::move(feed)) {
  if (!session_) {
    ownSession_ = platform::makeEphemeralSession();
    session_ = ownSession_.get();
  }
  openURL = [](const QUrl& url) {
    // Only a link that passed the https check is handed to the system.
    if (UpdateCheck::isHTTPS(url.toString(QUrl::FullyEncoded).toStdString())) QDesktopServices::openUrl(url);
  };
}

UpdateChecker::~UpdateChecker() = default;

std::int64_t UpdateChecker::buildNumber(std::string_view text) {
  // An optional sign, then digits only.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return 0;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

std::int64_t UpdateChecker::currentBuild() {
  return buildNumber(build::buildNumber);
}

std::optional<QUrl> UpdateChecker::defaultFeed() {
  auto url = UpdateCheck::url();
  if (!url) return std::nullopt;
  return QUrl(QString::fromStdString(*url), QUrl::StrictMode);
}

void UpdateChecker::check(bool userAsked) {
  QPointer<UpdateChecker> self(this);
  fetch(userAsked, [self, userAsked](std::optional<Release> release, std::optional<Release> newer) {
    if (!self) return;
    if (newer) {
      self->offer(*newer);
    } else if (userAsked) {
      Alert alert;
      if (!release && !(self->feed_ && self->feed_->isValid())) {
        // A build made without an update host asks no one: nothing failed, updates come the way
        // the program came.
        alert = {"Updates come from your package manager",
                 "This build of Vantor doesn't look for updates itself; your package manager keeps it "
                 "up to date.",
                 {}};
      } else if (!release) {
        QString host =
            self->feed_ && !self->feed_->host().isEmpty() ? self->feed_->host() : "The update server";
        alert = {
            "Couldn't check for updates", host + " didn't answer. Check your internet and try again.", {}};
      } else {
        alert = {"Vantor is up to date", "You have the newest version.", {}};
      }
      if (self->present) self->present(alert);
    }
    if (self) emit self->checked();
  });
}

void UpdateChecker::fetch(bool userAsked,
                          std::function<void(std::optional<Release>, std::optional<Release>)> done) {
  QPointer<UpdateChecker> self(this);
  auto finish = [self, userAsked, done](std::optional<Release> release) {
    if (!self) return;
    std::optional<Release> newer = UpdateCheck::newer(release, self->build_);
    auto result = newer     ? AnalyticsEvent::UpdateResult::newer
                  : release ? AnalyticsEvent::UpdateResult::current
                            : AnalyticsEvent::UpdateResult::failed;
    emit self->track(AnalyticsEvent::updateChecked(userAsked, result));
    done(release, newer);
  };
  if (!feed_ || !feed_->isValid() || !session_) {
    // Nothing is fetched from a host that is not configured; answer on the next turn, as a
    // fetch would.
    QMetaObject::invokeMethod(
        this, [finish] { finish(std::nullopt); }, Qt::QueuedConnection);
    return;
  }
  QNetworkRequest request(*feed_);
  platform::makeEphemeral(request);
  // The standard time-out of the system's URL session.
  request.setTransferTimeout(60000);
  QNetworkReply* reply = session_->get(request);
  connect(reply, &QNetworkReply::finished, this, [reply, finish] {
    reply->deleteLater();
    // The status is not looked at, only whether an answer came at all.
    bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (reply->error() != QNetworkReply::NoError && !answered) {
      finish(std::nullopt);
      return;
    }
    QByteArray body = reply->readAll();
    finish(UpdateCheck::parse(std::string_view(body.constData(), std::size_t(body.size()))));
  });
}

void UpdateChecker::offer(const Release& release) {
  Alert alert{
      "Vantor " + QString::fromStdString(release.version) + " is out",
      "Download it, then drag it into Applications to replace this one. Your blocks and settings stay.",
      {"Download", "Later"}};
  int choice = present ? present(alert) : 1;
  if (choice == 0 && openURL) openURL(QUrl(QString::fromStdString(release.url), QUrl::StrictMode));
}

std::unique_ptr<QMessageBox> UpdateChecker::alertBox(const Alert& alert) {
  auto box = std::make_unique<QMessageBox>();
  // The version text comes from the network: never rich text.
  box->setTextFormat(Qt::PlainText);
  box->setText(alert.message);
  box->setInformativeText(alert.informative);
  // The informative label takes no format from the box; set it on the label itself.
  for (QLabel* label : box->findChildren<QLabel*>("qt_msgbox_informativelabel"))
    label->setTextFormat(Qt::PlainText);
  box->setIcon(QMessageBox::NoIcon);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  if (alert.buttons.isEmpty()) {
    box->setStandardButtons(QMessageBox::Ok);
  } else {
    for (int i = 0; i < alert.buttons.size(); ++i) {
      QPushButton* b =
          box->addButton(alert.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
      if (i == 0) box->setDefaultButton(b);
    }
  }
  return box;
}

int UpdateChecker::runAlert(const Alert& alert) {
  std::unique_ptr<QMessageBox> box = alertBox(alert);
  // A background program is rarely active: bring the alert over other windows.
  box->show();
  box->raise();
  box->activateWindow();
  box->exec();
  QAbstractButton* clicked = box->clickedButton();
  for (int i = 0; i < alert.buttons.size(); ++i)
    if (clicked && clicked->text() == alert.buttons[i]) return i;
  return alert.buttons.isEmpty() ? 0 : int(alert.buttons.size()) - 1;
}

}  // namespace orvane
