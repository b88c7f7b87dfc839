/*
 * Checks the move of settings from the old application identifier to the new one. It pins the two
 * identifiers, the key marking the move as done, the keys never copied, and settingsToCopy, which
 * picks the old values to write into the current domain.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/services/AppIDMove.h"

namespace orvane {
namespace {

TEST(AppIDMove, Constants) {
  EXPECT_EQ(AppIDMove::oldID, "com.brelwick.vantor");
  EXPECT_EQ(AppIDMove::newID, "com.vantor");
  EXPECT_EQ(AppIDMove::settingsDoneKey, "movedOldSettings");
  EXPECT_EQ(AppIDMove::notCopied(), (std::set<std::string, std::less<>>{"didOfferLoginItem"}));
}

// Only keys missing from the current settings are copied, each keeping its stored type. A key
// already present is kept even when its value or type differs, and keys in notCopied() are always
// skipped.
TEST(AppIDMove, SettingsToCopy) {
  using D = PropertyDictionary;
  struct Row {
    const char* name;
    D old, current, want;
  } rows[] = {
      {"empty old domain", {}, {{"a", true}}, {}},
      {"missing key copied with its type",
       {{"workStartMinute", std::int64_t{480}}, {"hiddenMeetings", PropertyData{"{}"}}},
       {},
       {{"workStartMinute", std::int64_t{480}}, {"hiddenMeetings", PropertyData{"{}"}}}},
      {"present key kept even when it differs",
       {{"workStartMinute", std::int64_t{480}}},
       {{"workStartMinute", std::string("600")}},
       {}},
      {"login offer never copied", {{"didOfferLoginItem", true}, {"nowTag", false}}, {}, {{"nowTag", false}}},
  };
  for (const Row& r : rows) EXPECT_EQ(AppIDMove::settingsToCopy(r.old, r.current), r.want) << r.name;
}

}  // namespace
}  // namespace orvane
