#pragma once
#include <QObject>
#include <functional>

namespace orvane::platform {

// Calls `onWake` on the main thread each time the machine resumes from sleep
// (logind's PrepareForSleep(false) on the system bus). Without a system bus it stays silent.
class WakeObserver : public QObject {
  Q_OBJECT
 public:
  explicit WakeObserver(std::function<void()> onWake, QObject* parent = nullptr);
  bool connected() const { return connected_; }

 private slots:
  void prepareForSleep(bool sleeping);

 private:
  std::function<void()> onWake_;
  bool connected_ = false;
};

}  // namespace orvane::platform
