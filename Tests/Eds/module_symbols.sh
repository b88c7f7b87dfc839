#!/bin/sh
# The desktop-calendar module holds only the desktop-calendar store: no copy of the program's
# other calendar code, and the calendar interface's meta-object comes from the one library the
# program and the module share.
# usage: module_symbols.sh MODULE PROGRAM CALENDAR_LIBRARY
set -eu
module=$1 program=$2 library=$3
status=0

copied=$(nm -C --defined-only "$module" |
  grep -E '^[0-9a-f]+ [A-Za-z] (non-virtual thunk to )?orvane::platform::(EventStore|EdsLoader|DesktopCalendarSource|FolderWatcher|WorkerPool|EventTimes|ics)::' || true)
if [ -n "$copied" ]; then
  echo "the module holds the program's calendar code:"
  echo "$copied" | head -20
  status=1
fi

for file in "$module" "$program"; do
  if nm -C --defined-only "$file" | grep -q 'CalendarSource::staticMetaObject'; then
    echo "$file holds its own CalendarSource meta-object"
    status=1
  fi
done
if ! nm -C -D --defined-only "$library" | grep -q 'CalendarSource::staticMetaObject'; then
  echo "$library does not export CalendarSource's meta-object"
  status=1
fi

for file in "$module" "$program"; do
  if ! readelf -d "$file" | grep -q "NEEDED.*\[$(basename "$library")\]"; then
    echo "$file does not link $(basename "$library")"
    status=1
  fi
done
[ $status -eq 0 ] && echo "the module holds only the desktop-calendar store"
exit $status
