#include <gtest/gtest.h>

#include "OrvaneCore/day/FullScreenHide.h"

namespace orvane {
namespace {

using nlohmann::json;
using Set = std::set<std::string>;

json space(json id, json currentSpace) {
  return json{{"Display Identifier", id}, {"Current Space", currentSpace}};
}

TEST(FullScreenHide, DisplaysWhoseCurrentSpaceIsFullScreen) {
  struct Row {
    const char* name;
    std::vector<json> spaces;
    Set want;
  } rows[] = {
      {"empty list", {}, {}},
      {"full screen, upper-cased", {space("ab-cd", {{"type", 4}})}, {"AB-CD"}},
      {"ordinary space", {space("ab-cd", {{"type", 0}})}, {}},
      {"type as a float", {space("x", {{"type", 4.0}})}, {"X"}},
      {"fraction truncates", {space("x", {{"type", 4.7}})}, {"X"}},
      {"malformed entries skipped, others count",
       {json{{"Display Identifier", "a"}},                                 // no current space
        space("b", {{"type", "4"}}),                                       // type is text
        space(7, {{"type", 4}}),                                           // identifier is a number
        space("c", json::array({4})),                                      // current space is no dictionary
        json::array({"not", "a", "dictionary"}),                           // entry is no dictionary
        space("d", {{"type", std::numeric_limits<double>::quiet_NaN()}}),  // no integer value
        space("ee-ff", {{"type", 4}, {"id64", 17}})},
       {"EE-FF"}},
      // Upper-casing follows no locale: "i" stays a plain "I" under the Turkish test locale.
      {"locale-free case", {space("display-i", {{"type", 4}})}, {"DISPLAY-I"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FullScreenHide::fullScreenDisplays(r.spaces), r.want);
  }
  EXPECT_EQ(FullScreenHide::fullScreenSpaceType, 4);
}

TEST(FullScreenHide, IsFullScreen) {
  struct Row {
    const char* name;
    std::optional<std::string> id;
    Set set;
    bool want;
  } rows[] = {
      {"MAIN stands for any display", std::nullopt, {"MAIN"}, true},
      {"MAIN with an identifier", "ab-cd", {"MAIN"}, true},
      {"case-insensitive match", "ab-cd", {"AB-CD"}, true},
      {"unknown display", std::nullopt, {"AB-CD"}, false},
      {"other display", "ef-01", {"AB-CD"}, false},
      {"empty set", "ab-cd", {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FullScreenHide::isFullScreen(r.id, r.set), r.want);
  }
  // "main" from the space list is upper-cased on the way in, so it stands for every display too.
  EXPECT_TRUE(FullScreenHide::isFullScreen(
      "x",
      FullScreenHide::fullScreenDisplays({space("main", {{"type", FullScreenHide::fullScreenSpaceType}})})));
}

}  // namespace
}  // namespace orvane
