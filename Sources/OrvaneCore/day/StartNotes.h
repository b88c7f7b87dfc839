#pragma once
#include <string>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/ClockStyle.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// Which start notes fell due since the previous check, and their texts. A moment is due
// once: after the previous check, not after now, and less than `staleAfter` seconds ago.
namespace StartNotes {

// Heads-up notes come this many seconds before the start.
constexpr TimeInterval headsUpLead = 900;

// Events starting in the window, by start, then block before meeting, then title.
std::vector<DayEvent> due(const std::vector<DayEvent>& events, Date lastCheck, Date now,
                          TimeInterval staleAfter);
// Events not yet started whose start less `lead` falls in the window; each as given, with
// its real start.
std::vector<DayEvent> headsUpDue(const std::vector<DayEvent>& events, Date lastCheck, Date now,
                                 TimeInterval lead, TimeInterval staleAfter);

// "until " and the clock text of the event's end.
std::string untilText(const DayEvent& event, ClockStyle style, const Calendar& calendar);
// "in N min" for the whole minutes of `lead`. A lead that is not a number counts as 0, and
// one beyond the 64-bit range is held at its limit.
std::string soonText(TimeInterval lead);

}  // namespace StartNotes

}  // namespace orvane
