#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "OrvaneCore/services/Analytics.h"
#include "OrvaneCore/services/UpdateCheck.h"

class QMessageBox;
class QNetworkAccessManager;

namespace orvane {

// Asks the update feed whether a newer build exists and offers it; a check nobody asked for
// stays silent unless there is something to offer. Every check ends with one usage event.
class UpdateChecker : public QObject {
  Q_OBJECT
 public:
  // One alert: its texts (always shown as plain text: the version comes from the network) and
  // its buttons, the first being the default. No buttons means the single standard OK.
  struct Alert {
    QString message;
    QString informative;
    QStringList buttons;
    bool operator==(const Alert&) const = default;
  };
  // Shows an alert modally and returns the index of the chosen button.
  using Present = std::function<int(const Alert&)>;
  using OpenURL = std::function<void(const QUrl&)>;

  // `feed` defaults to the feed address of the build settings; with none, nothing is fetched
  // and every check counts as failed.
  UpdateChecker(QNetworkAccessManager* session, std::int64_t build, std::optional<QUrl> feed = defaultFeed(),
                QObject* parent = nullptr);
  ~UpdateChecker() override;

  // The running build number of the build settings; 0 when missing or not a number.
  static std::int64_t currentBuild();
  static std::int64_t buildNumber(std::string_view text);
  static std::optional<QUrl> defaultFeed();

  // Starts a check and returns at once.
  void check(bool userAsked);

  // The system's alert and link opener; tests replace them.
  Present present = &UpdateChecker::runAlert;
  OpenURL openURL;

  std::int64_t build() const { return build_; }

  // The alert box `present` shows by default: plain text, brought to the front.
  static std::unique_ptr<QMessageBox> alertBox(const Alert& alert);
  static int runAlert(const Alert& alert);

 signals:
  // After a check has finished, its alert included (for tests and callers that wait).
  void checked();
  // The usage event of a finished check.
  void track(const AnalyticsEvent& event);

 private:
  void fetch(
      bool userAsked,
      std::function<void(std::optional<UpdateCheck::Release>, std::optional<UpdateCheck::Release>)> done);
  void offer(const UpdateCheck::Release& release);

  QPointer<QNetworkAccessManager> session_;
  std::unique_ptr<QNetworkAccessManager> ownSession_;
  std::int64_t build_;
  std::optional<QUrl> feed_;
};

}  // namespace orvane
