#pragma once
#include <QFileSystemWatcher>
#include <QObject>
#include <filesystem>
#include <functional>
#include <string>

namespace orvane::platform {

// Reports, on the main thread, each change of the system's time zone while the program runs:
// the zone file (/etc/localtime) replaced or changed, as timedated and every other tool does
// it. The handler gets the new zone's identifier.
class TimeZoneObserver : public QObject {
 public:
  using Handler = std::function<void(const std::string& zoneID)>;
  explicit TimeZoneObserver(Handler onChange, std::filesystem::path zoneFile = "/etc/localtime",
                            QObject* parent = nullptr);

  // The zone the file names: the part of its link's target after "zoneinfo/", else the zone
  // the system reports; empty when neither is known.
  static std::string zoneOf(const std::filesystem::path& zoneFile);

 private:
  void look();

  Handler onChange_;
  std::filesystem::path file_;
  QFileSystemWatcher watcher_;
  std::string last_;
};

}  // namespace orvane::platform
