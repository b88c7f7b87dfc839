/*
 * Tests how Preferences are read from a settings store, falling back to the locale's clock style
 * and to every switch on, how they compare, and how the app's persistence callbacks write them
 * back. The SavedPreferences fixture wires those callbacks to a model, so each setPrefs or
 * setWorkHours call is checked against what the store holds and what a fresh store on the same
 * directory reads.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "DayModelFixture.h"
#include "Orvane/app/App.h"

namespace orvane {
namespace {

// With nothing stored, us yields the twelve-hour clock and germany the twenty-four-hour one.
const icu::Locale us("en_US"), germany("de_DE");

TEST(Preferences, NothingStoredFollowsTheLocaleWithEverySwitchOn) {
  test::TempDir dir;
  platform::UserDefaults d("com.vantor", dir.path());
  Preferences p = Preferences::load(d, us);
  EXPECT_EQ(p.clock, ClockStyle::twelve);
  EXPECT_TRUE(p.noteBefore && p.noteAtStart && p.thickLine && p.nowTag && p.shareUsage);
  EXPECT_EQ(Preferences::load(d, germany).clock, ClockStyle::twentyFour);
}

// Only a Boolean is read for a switch and only an exact style name for the clock. "TwentyFour" or
// the integer 24 leave the US locale's twelve-hour clock.
TEST(Preferences, StoredValuesOfTheWrongTypeCountAsAbsent) {
  struct Row {
    const char* name;
    const char* key;
    PropertyValue stored;
    bool (*read)(const Preferences&);
    bool want;
  } rows[] = {
      {"Boolean false", "nowTag", false, [](const Preferences& p) { return p.nowTag; }, false},
      {"string", "shareUsage", std::string("no"), [](const Preferences& p) { return p.shareUsage; }, true},
      {"integer", "noteBefore", std::int64_t{0}, [](const Preferences& p) { return p.noteBefore; }, true},
      {"clock style", "clockStyle", std::string("twentyFour"),
       [](const Preferences& p) { return p.clock == ClockStyle::twentyFour; }, true},
      {"unknown clock style", "clockStyle", std::string("TwentyFour"),
       [](const Preferences& p) { return p.clock == ClockStyle::twentyFour; }, false},
      {"clock style of the wrong type", "clockStyle", std::int64_t{24},
       [](const Preferences& p) { return p.clock == ClockStyle::twentyFour; }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own directory, so a key set by one row cannot leak into the next.
    test::TempDir dir;
    platform::UserDefaults d("com.vantor", dir.path());
    d.set(r.key, r.stored);
    EXPECT_EQ(r.read(Preferences::load(d, us)), r.want);
  }
}

TEST(Preferences, EqualityCoversEveryField) {
  Preferences a(ClockStyle::twelve), b(ClockStyle::twelve);
  EXPECT_EQ(a, b);
  b.shareUsage = false;
  EXPECT_NE(a, b);
  EXPECT_NE(a, Preferences(ClockStyle::twentyFour));
}

// The launch's persistence callbacks on a model, saved to a real settings file.
class SavedPreferences : public test::DayModelTest {
 protected:
  void SetUp() override {
    model = std::make_unique<DayModel>(store, at(10), WorkHours(), Preferences::load(defaults, us), cal,
                                       defaults, &scheduler);
    // Connecting after the model exists makes its later setters write into defaults, which these
    // tests inspect.
    AppDelegate::connectPersistence(*model, defaults);
  }
  // What the next launch reads.
  Preferences reloaded() const {
    // A second store on the same directory sees only what was saved there, as a new launch would.
    platform::UserDefaults again("com.vantor", dir.path());
    return Preferences::load(again, us);
  }
};

// No clockStyle key is written, so a load under germany still yields the locale's twenty-four-hour
// clock.
TEST_F(SavedPreferences, ASwitchStoresAllFiveButNotTheClockStyle) {
  Preferences p = model->prefs();
  p.nowTag = false;
  model->setPrefs(p);
  EXPECT_EQ(defaults.boolean("nowTag"), false);
  for (const char* key : {"noteBefore", "noteAtStart", "thickLine", "shareUsage"})
    EXPECT_EQ(defaults.boolean(key), true);
  EXPECT_FALSE(defaults.object("clockStyle"));
  EXPECT_EQ(reloaded().clock, ClockStyle::twelve);
  EXPECT_EQ(Preferences::load(defaults, germany).clock, ClockStyle::twentyFour);  // still the locale's
}

// Choosing twelve while the US locale already implies it leaves the store completely empty.
TEST_F(SavedPreferences, PickingTheLocalesStyleSavesNothing) {
  Preferences p = model->prefs();
  p.clock = ClockStyle::twelve;
  model->setPrefs(p);
  EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
}

TEST_F(SavedPreferences, APickedStyleIsKeptEvenWhenItMatchesTheLocaleAgain) {
  Preferences p = model->prefs();
  p.clock = ClockStyle::twentyFour;
  model->setPrefs(p);
  EXPECT_EQ(defaults.string("clockStyle"), "twentyFour");
  p.clock = ClockStyle::twelve;
  model->setPrefs(p);
  EXPECT_EQ(defaults.string("clockStyle"), "twelve");
  // Once written, the stored style wins over the locale: germany now loads twelve.
  EXPECT_EQ(Preferences::load(defaults, germany).clock, ClockStyle::twelve);
}

// The end of 620 comes back as 660, 60 minutes after the start of 600, both in the store and when
// read again.
TEST_F(SavedPreferences, WorkHoursAreStoredAsIntegers) {
  model->setWorkHours(WorkHours(600, 620));
  EXPECT_EQ(defaults.integer("workStartMinute"), 600);
  EXPECT_EQ(defaults.integer("workEndMinute"), 660);
  platform::UserDefaults again("com.vantor", dir.path());
  EXPECT_EQ(AppDelegate::readWorkHours(again), WorkHours(600, 660));
}

}  // namespace
}  // namespace orvane
