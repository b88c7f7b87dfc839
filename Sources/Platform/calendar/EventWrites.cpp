// The calendar-folder store: writes of calendar folders and event files.
#include "Platform/calendar/EventStoreImpl.h"

namespace orvane::platform {

// The file of an occurrence handed out, as it is now, and which of its events it is.
EventStore::Impl::Found EventStore::Impl::find(const std::string& eventID) {
  auto at = located.find(eventID);
  if (at == located.end()) throw WriteFailed{"The event is gone."};
  CalendarFolder* cal = calendarOf(at->second.calendarID);
  if (!cal) throw WriteFailed{"The event is gone."};
  Ref file = cal->files.find(at->second.fileName);
  if (file == FileTable::none || !cal->files[file].readable) throw WriteFailed{"The event is gone."};
  const FileEntry& f = cal->files[file];
  std::string name(cal->files.nameOf(file));
  std::string path =
      f.link() != kNoText ? std::string(cal->files.text(f.link())) : cal->realPath + "/" + name;
  Found found{cal, name, path, mode_t(f.mode), {}, at->second.target};
  try {
    found.text = readRegularFile(found.path, kMaxFileBytes, Links::refuse);
  } catch (const std::system_error& x) {
    throw WriteFailed{x.code().value() == ENOENT ? "The event is gone." : "The calendar file can't be read."};
  }
  if (found.target.ordinal >= 0) return found;
  // A single event keeps only its id: find which event of the file has it.
  std::string problem;
  bool repaired = false;
  std::optional<ics::File> parsed = ics::parse(Text::repairedUTF8(found.text, &repaired), local, problem);
  if (parsed)
    for (const ics::Event& ev : parsed->events)
      if (!ev.recurrence &&
          Text::hex(hashID(cal->id, found.name, ev.uid, ev.ordinal, ev.recurrenceKey)) == eventID) {
        found.target = {ev.uid, ev.ordinal, ev.recurrenceKey};
        return found;
      }
  throw WriteFailed{"The event is gone."};
}

// A write counts only when the file written reads back as a calendar.
void EventStore::Impl::confirmWritten(CalendarFolder* cal, const std::string& name) {
  Ref file = cal->files.find(name);
  if (file == FileTable::none || !cal->files[file].readable)
    throw WriteFailed{"The calendar file can't be changed."};
}

void EventStore::Impl::write(const std::string& path, const std::string& text, mode_t mode) {
  try {
    writeFileAtomically(path, text, mode);
  } catch (const std::system_error& x) {
    logError("Calendar file not written: " + path + ": " + x.what());
    throw WriteFailed{plainMessage(x.code().value())};
  }
}

Pending<WriteResult> EventStore::saveCalendar(const std::string& title) {
  return Impl::attempt([&] {
    d_->refresh();
    if (std::error_code ec = makePrivateFolders(d_->root)) throw WriteFailed{plainMessage(ec.value())};
    std::string name = newUUID();
    fs::path dir = d_->root / name;
    if (::mkdir(dir.c_str(), kPrivateFolder) != 0) throw WriteFailed{plainMessage(errno)};
    std::error_code ec;
    try {
      writeFileAtomically(dir / displayNameFile, title, kPrivateFile);
    } catch (const std::system_error& x) {
      fs::remove_all(dir, ec);
      throw WriteFailed{plainMessage(x.code().value())};
    }
    d_->rootDirty = true;
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(name);
    if (!cal) throw WriteFailed{"The calendar folder can't be read."};
    return WriteResult::done(cal->id);
  });
}

Pending<WriteResult> EventStore::addEvent(const std::string& calendarID, const std::string& title,
                                          DateInterval interval) {
  return Impl::attempt([&] {
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(calendarID);
    if (!cal) throw WriteFailed{"The calendar is gone."};
    std::string uid = newUUID();
    std::string name = uid + ".ics";
    d_->write(cal->realPath + "/" + name,
              ics::newEvent(uid, title, interval.start.seconds, interval.end().seconds, now().seconds),
              kPrivateFile);
    d_->checkFile(cal, name);
    d_->confirmWritten(cal, name);
    std::string id = Text::hex(hashID(cal->id, name, uid, 0, {}));
    d_->located[id] = {cal->id, name, {uid, 0, {}}};
    return WriteResult::done(id);
  });
}

Pending<WriteResult> EventStore::moveEvent(const std::string& eventID, DateInterval to) {
  return Impl::attempt([&] {
    d_->refresh();
    Impl::Found f = d_->find(eventID);
    std::string text =
        ics::retime(f.text, f.target, to.start.seconds, to.end().seconds, now().seconds, d_->local);
    d_->write(f.path, text, f.mode);
    d_->checkFile(f.calendar, f.name);
    d_->confirmWritten(f.calendar, f.name);
    return WriteResult::done();
  });
}

Pending<WriteResult> EventStore::removeEvent(const std::string& eventID) {
  return Impl::attempt([&] {
    d_->refresh();
    Impl::Found f = d_->find(eventID);
    std::optional<std::string> text = ics::removeOccurrence(f.text, f.target, now().seconds, d_->local);
    if (text) {
      d_->write(f.path, *text, f.mode);
      d_->checkFile(f.calendar, f.name);
      d_->confirmWritten(f.calendar, f.name);
      return WriteResult::done();
    } else if (::unlink(f.path.c_str()) != 0) {
      int err = errno;
      logError("Calendar file not removed: " + f.path + ": " + std::strerror(err));
      throw WriteFailed{plainMessage(err)};
    }
    d_->checkFile(f.calendar, f.name);
    return WriteResult::done();
  });
}

}  // namespace orvane::platform
