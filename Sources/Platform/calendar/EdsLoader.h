#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "Platform/calendar/CalendarSource.h"
#include "Platform/calendar/EdsModule.h"

class QDBusServiceWatcher;

namespace orvane::platform {

// Brings the desktop's calendars in: loads the module, through Qt's plugin loader, only once
// the calendar service is on the session bus (or can be started there), and follows the
// service's name with one watcher, starting the store again when it comes back.
class EdsLoader : public QObject {
  Q_OBJECT
 public:
  // `joined` gets the store, on `clock`, not started yet; `missing` says why there is none (at
  // most one of them runs, on this thread, never after the loader is gone).
  EdsLoader(std::string modulePath, Clock clock, std::function<void(std::unique_ptr<DesktopCalendar>)> joined,
            std::function<void(const std::string& whyNot)> missing, QObject* parent = nullptr);
  ~EdsLoader() override;

  // The service is there (or may be started) and its store has not joined yet.
  bool expected() const { return expected_; }

  // The store from the module at `path`, on `clock`, not started; null with why not. Main thread.
  static std::unique_ptr<DesktopCalendar> load(const std::string& path, Clock clock, std::string& whyNot);

 private:
  void open();
  void appeared();
  void vanished();

  std::string path_;
  Clock clock_;
  std::function<void(std::unique_ptr<DesktopCalendar>)> joined_;
  std::function<void(const std::string&)> missing_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool expected_ = true;
  bool opened_ = false;
  QPointer<DesktopCalendar> source_;  // owned by whoever `joined_` gave it to
};

}  // namespace orvane::platform
