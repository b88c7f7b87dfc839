// The desktop-calendar module's entry point (see EdsModule.h).
#include <type_traits>

#include "Platform/calendar/EdsStore.h"

extern "C" __attribute__((visibility("default"))) orvane::platform::DesktopCalendarSource*
vantor_eds_create() {
  return new orvane::platform::EdsStore();
}

static_assert(std::is_same_v<decltype(&vantor_eds_create), orvane::platform::EdsModuleFactory>);
