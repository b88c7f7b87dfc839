#pragma once
#include <functional>

#include "OrvaneCore/time/Date.h"

namespace orvane::platform {

// Where a part reads the time now. The application makes one and hands it to every part that
// reads the time (the day, the notes, the tray, the bridge, the calendar sources), so a test's
// clock is the only clock. Timers and animations keep the monotonic clock.
using Clock = std::function<Date()>;

// The wall-clock time now: the application's clock, and the only reading of the system's.
Date currentDate();

}  // namespace orvane::platform
