#include "Platform/system/TimeZoneObserver.h"

#include <QTimer>
#include <ctime>
#include <system_error>

#include "OrvaneCore/time/Calendar.h"

namespace orvane::platform {
namespace fs = std::filesystem;

TimeZoneObserver::TimeZoneObserver(Handler onChange, fs::path zoneFile, QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)), file_(std::move(zoneFile)), last_(zoneOf(file_)) {
  // The file is replaced, not written: its folder tells of the new one.
  watcher_.addPath(QString::fromStdString(file_.parent_path().string()));
  watcher_.addPath(QString::fromStdString(file_.string()));
  auto changed = [this] {
    // A rename and the writes around it come together: one look once they are over.
    QTimer::singleShot(200, this, [this] { look(); });
  };
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, changed);
}

std::string TimeZoneObserver::zoneOf(const fs::path& zoneFile) {
  std::error_code ec;
  std::string target = fs::read_symlink(zoneFile, ec).string();
  if (!ec) {
    std::size_t at = target.find("zoneinfo/");
    if (at != std::string::npos) return target.substr(at + 9);
  }
  if (!fs::exists(zoneFile, ec)) return {};
  // A copied file names no zone; the system's own reading of it does.
  ::tzset();
  return Calendar::current().timeZoneID();
}

void TimeZoneObserver::look() {
  QString file = QString::fromStdString(file_.string());
  if (!watcher_.files().contains(file)) watcher_.addPath(file);
  std::string zone = zoneOf(file_);
  if (zone.empty() || zone == last_) return;
  last_ = zone;
  ::tzset();
  if (onChange_) onChange_(zone);
}

}  // namespace orvane::platform
