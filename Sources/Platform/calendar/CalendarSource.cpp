#include "Platform/calendar/CalendarSource.h"
