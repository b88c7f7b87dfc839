#pragma once
#include "OrvaneCore/time/ClockStyle.h"
#include "Platform/system/UserDefaults.h"

U_NAMESPACE_BEGIN
class Locale;
U_NAMESPACE_END

namespace orvane {

// Every key the program keeps in its settings domain. None is ever removed.
namespace DefaultsKey {
// Integer minutes after midnight; 540 and 1080 when absent or not an integer. Written by the
// start-up's work-hours callback, read at launch.
inline constexpr const char* workStartMinute = "workStartMinute";
inline constexpr const char* workEndMinute = "workEndMinute";
// "twelve" or "twentyFour", stored only once the user picks a style; else the locale's.
inline constexpr const char* clockStyle = "clockStyle";
// Booleans, true when absent or not a Boolean; written by Preferences::save.
inline constexpr const char* noteBefore = "noteBefore";
inline constexpr const char* noteAtStart = "noteAtStart";
inline constexpr const char* thickLine = "thickLine";
inline constexpr const char* nowTag = "nowTag";
inline constexpr const char* shareUsage = "shareUsage";
// Data: the JSON of HiddenMeetings; written by the day model after each hide and undone hide.
inline constexpr const char* hiddenMeetings = "hiddenMeetings";
// String: the id of the "Time blocks" calendar; the calendar store's.
inline constexpr const char* blocksCalendarID = "blocksCalendarID";
// Boolean, false when absent: the onboarding flow sets it when it ends; read at launch.
inline constexpr const char* onboardingDone = "onboardingDone";
// Boolean: set before the login item is registered on the first launch.
inline constexpr const char* didOfferLoginItem = "didOfferLoginItem";
// String: the lower-case install UUID; data: the analytics memory JSON. The analytics client's.
inline constexpr const char* analyticsInstallID = "analyticsInstallID";
inline constexpr const char* analyticsMemory = "analyticsMemory";
// Boolean: the settings of the previous identifier were copied.
inline constexpr const char* movedOldSettings = "movedOldSettings";
}  // namespace DefaultsKey

// The user's switches, held by the day model and saved whenever they change.
struct Preferences {
  ClockStyle clock;
  bool noteBefore = true;
  bool noteAtStart = true;
  bool thickLine = true;
  bool nowTag = true;
  bool shareUsage = true;

  explicit Preferences(ClockStyle clock) : clock(clock) {}

  // A value of the wrong type counts as nothing stored; the clock style falls back to the
  // one `locale` prefers.
  static Preferences load(const platform::UserDefaults& defaults, const icu::Locale& locale);
  // Writes the clock style only when it differs from `previous`, and the five switches always.
  void save(platform::UserDefaults& to, const Preferences& previous) const;

  bool operator==(const Preferences& other) const {
    return clock == other.clock && noteBefore == other.noteBefore && noteAtStart == other.noteAtStart &&
           thickLine == other.thickLine && nowTag == other.nowTag && shareUsage == other.shareUsage;
  }
};

}  // namespace orvane
