#pragma once
#include "OrvaneCore/time/Date.h"

namespace orvane::platform {

// The wall-clock time now. Only the application's edges read it; everything else is handed
// the time it works with.
Date currentDate();

}  // namespace orvane::platform
