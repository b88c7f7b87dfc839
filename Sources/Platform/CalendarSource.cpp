#include "Platform/CalendarSource.h"
