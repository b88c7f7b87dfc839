// Both paths to a day: every calendar file of a corpus is read through a calendar folder and
// through the desktop's calendars (EDS on this program's private bus), and each day its dates
// name is compared. Every file-day on which the two differ is listed; those EDS itself stores
// differently are listed with the reason and pass. Where EDS's own expansion (what other
// programs show) disagrees with Vantor, the file-day is listed too, for the record.
//
// The corpus is Tests/Eds/Corpus, or the folder VANTOR_CORPUS names (any number of .ics files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "EdsPeer.h"
#include "EdsTestSupport.h"
#include "OrvaneCore/day/CalendarRules.h"
#include "OrvaneCore/time/Calendar.h"
#include "Platform/calendar/EdsStore.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::CalendarSource;

const char* kZone = "Europe/Berlin";

// Files EDS stores other than they were written, and why: their days may differ.
const std::map<std::string, std::string> kStoredOtherwise = {
    {"this-and-future.ics",
     "EDS cuts a series short at an override for this and future occurrences when it takes the file in"},
    {"own-rules-for-an-iana-name.ics",
     "EDS replaces a VTIMEZONE that has an IANA name with the system's zone of that name"},
};

std::string text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The days a file names (its dates, the days either side and a week and two on), in order.
std::vector<Date> daysOf(const std::string& ics, const Calendar& cal) {
  static const std::regex date("[:;,=/]((19[7-9][0-9]|20[0-9][0-9])(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01]))");
  std::set<double> days;
  for (auto it = std::sregex_iterator(ics.begin(), ics.end(), date); it != std::sregex_iterator(); ++it) {
    const std::string d = (*it)[1];
    Date midnight =
        test::at(cal, std::stoi(d.substr(0, 4)), std::stoi(d.substr(4, 2)), std::stoi(d.substr(6, 2)));
    for (int shift : {-1, 0, 1, 7, 14})
      days.insert(cal.dateByAdding(Calendar::Component::day, shift, midnight).seconds);
    if (days.size() > 60) break;
  }
  std::vector<Date> out;
  for (double d : days) out.push_back(Date(d));
  return out;
}

std::string describe(const CalendarSource::Event& e) {
  return e.title + "@" + test::utcStamp(e.start) + "-" + test::utcStamp(e.end) +
         (e.allDay ? " all-day" : "") + (e.cancelled ? " cancelled" : "");
}

template <class F>
std::vector<std::string> dayOf(CalendarSource& store, DateInterval window, const std::string& calendarID,
                               F matches) {
  test::spinUntil(
      [&] {
        store.events(window, calendarID);
        return !store.loading();
      },
      10000);
  std::vector<std::string> out;
  for (const CalendarSource::Event& e : store.events(window, calendarID))
    if (matches(e)) out.push_back(describe(e));
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return "[" + out + "]";
}

TEST(EdsCorpus, BothPathsGiveTheSameDays) {
  REQUIRE_EDS();
  const char* given = std::getenv("VANTOR_CORPUS");
  fs::path corpus = given && *given ? fs::path(given) : fs::path(VANTOR_CORPUS_DIR);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus))
    if (entry.path().extension() == ".ics") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << corpus;

  // One folder and one EDS calendar per file.
  test::TempDir dir;
  std::map<std::string, std::string> edsCalendar;  // by file name
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string name = files[i].filename().string();
    fs::path folder = dir / "calendars" / ("f" + std::to_string(i));
    fs::create_directories(folder);
    test::writeFile(folder / name, text(files[i]));
    edsCalendar[name] = test::EdsPeer::addCalendar("Corpus " + std::to_string(i));
    try {
      test::EdsPeer::import(edsCalendar[name], text(files[i]));
    } catch (const std::exception& x) {
      // EDS refuses what is no calendar: it then has no day to show, as the folder should not.
      std::cout << "EDS refused " << name << ": " << x.what() << "\n";
    }
  }
  test::writeFile(dir / "access", "granted\n");
  platform::EventStore folders([] { return test::utc(2026, 6, 2, 8); }, dir / "calendars", dir / "access",
                               kZone);
  platform::EdsStore desktop([] { return test::utc(2026, 6, 2, 8); }, kZone);
  desktop.start();
  auto allJoined = [&] {
    std::size_t n = 0;
    for (const CalendarSource::Calendar& c : desktop.calendars())
      for (const auto& [name, uid] : edsCalendar) n += c.id == uid;
    return desktop.connected() && !desktop.loading() && n == edsCalendar.size();
  };
  ASSERT_TRUE(test::spinUntil(allJoined, 20000));
  ASSERT_TRUE(test::spinUntil([&] { return !folders.loading(); }, 20000));

  Calendar cal{kZone};
  int compared = 0, differ = 0, known = 0, edsOwn = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string name = files[i].filename().string();
    std::string folderID = "f" + std::to_string(i);
    auto reason = kStoredOtherwise.find(name);
    for (Date day : daysOf(text(files[i]), cal)) {
      DateInterval window(day, cal.dateByAdding(Calendar::Component::day, 1, day));
      auto any = [](const CalendarSource::Event&) { return true; };
      std::vector<std::string> a = dayOf(folders, window, folderID, any);
      std::vector<std::string> b = dayOf(desktop, window, edsCalendar[name], any);
      ++compared;
      std::string where = name + " " + test::utcStamp(day);
      if (a != b) {
        if (reason != kStoredOtherwise.end()) {
          ++known;
          std::cout << "known: " << where << " (" << reason->second << "): folder " << joined(a) << ", EDS "
                    << joined(b) << "\n";
        } else {
          ++differ;
          ADD_FAILURE() << where << ": folder " << joined(a) << ", EDS " << joined(b);
        }
      }
      // EDS's own expansion, as other programs read the same calendar: titles and times only,
      // of what overlaps the day (EDS answers a day more either side).
      std::vector<std::string> own;
      for (const std::string& o :
           test::EdsPeer::occurrences(edsCalendar[name], (long long)window.start.seconds - 86400,
                                      (long long)window.end().seconds + 86400, kZone)) {
        auto at = o.rfind('@');
        auto dash = o.find('-', at);
        Date start(std::stod(o.substr(at + 1, dash - at - 1))), end(std::stod(o.substr(dash + 1)));
        if (CalendarRules::overlaps(start.seconds, end.seconds, window.start.seconds, window.end().seconds))
          own.push_back(o.substr(0, at) + "@" + test::utcStamp(start) + "-" + test::utcStamp(end));
      }
      std::vector<std::string> ours;
      for (std::string s : a) ours.push_back(s.substr(0, s.find(' ', s.rfind('@'))));
      std::sort(own.begin(), own.end());
      std::sort(ours.begin(), ours.end());
      if (own != ours) {
        ++edsOwn;
        std::cout << "EDS's own expansion: " << where << ": Vantor " << joined(ours) << ", EDS "
                  << joined(own) << "\n";
      }
    }
  }
  std::cout << files.size() << " files, " << compared << " file-days: " << differ << " differ, " << known
            << " differ where EDS stores the file otherwise; EDS's own expansion differs on " << edsOwn
            << "\n";
  for (const auto& [name, uid] : edsCalendar) test::EdsPeer::removeCalendar(uid);
}

}  // namespace
}  // namespace orvane
