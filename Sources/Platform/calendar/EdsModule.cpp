// The desktop-calendar module's plugin object, which makes its store (see EdsModule.h).
#include "Platform/calendar/EdsModule.h"

#include <QObject>
#include <memory>
#include <utility>

#include "Platform/calendar/EdsStore.h"

namespace orvane::platform {
class EdsModule : public QObject, public DesktopCalendarModule {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID VANTOR_DESKTOP_CALENDAR_MODULE_IID)
  Q_INTERFACES(orvane::platform::DesktopCalendarModule)
 public:
  std::unique_ptr<DesktopCalendar> create(Clock clock) override {
    return std::make_unique<EdsStore>(std::move(clock));
  }
};

}  // namespace orvane::platform

#include "EdsModule.moc"
