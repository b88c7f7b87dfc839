/*
 * Reads the clock style and five Boolean switches from the settings store and writes them back.
 * switchKeys and the arrays built in load and save pair each key with its field by index, so all
 * three must list the switches in the same order.
 */
#include "Orvane/day/Preferences.h"

namespace orvane {

namespace {

constexpr const char* switchKeys[] = {DefaultsKey::noteBefore, DefaultsKey::noteAtStart,
                                      DefaultsKey::thickLine, DefaultsKey::nowTag, DefaultsKey::shareUsage};

}  // namespace

Preferences Preferences::load(const platform::UserDefaults& defaults, const icu::Locale& locale) {
  std::optional<ClockStyle> stored;
  if (auto text = defaults.string(DefaultsKey::clockStyle)) stored = ClockStyle::fromRawValue(*text);
  // A stored style that fromRawValue cannot read counts as none, so the locale decides.
  Preferences p(stored ? *stored : ClockStyle::system(locale));
  bool* switches[] = {&p.noteBefore, &p.noteAtStart, &p.thickLine, &p.nowTag, &p.shareUsage};
  for (std::size_t i = 0; i < std::size(switchKeys); ++i)
    *switches[i] = defaults.boolean(switchKeys[i]).value_or(true);
  return p;
}

void Preferences::save(platform::UserDefaults& to, const Preferences& previous) const {
  if (clock != previous.clock) to.set(DefaultsKey::clockStyle, std::string(clock.rawValue()));
  const bool switches[] = {noteBefore, noteAtStart, thickLine, nowTag, shareUsage};
  for (std::size_t i = 0; i < std::size(switchKeys); ++i) to.set(switchKeys[i], switches[i]);
}

}  // namespace orvane
