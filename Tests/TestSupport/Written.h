#pragma once
#include "Platform/calendar/WriteResult.h"
#include "TestSupport/Spin.h"

namespace orvane::test {

// A calendar write's answer, which comes through the event loop once the disk (or the calendar
// service) has done it.
inline platform::WriteResult written(const Pending<platform::WriteResult>& write) {
  return answerOf(write, platform::WriteResult::failed("no answer"));
}

}  // namespace orvane::test
