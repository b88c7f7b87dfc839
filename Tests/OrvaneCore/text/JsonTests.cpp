/*
 * Tests the bounded JSON reader. Json::parse must refuse text nested deeper than Json::maxDepth,
 * or text whose parsed form would far outgrow it, while still reading ordinary large documents.
 * Json::hasMember looks a key pair up by streaming, and every row is checked both against it and
 * against a full nlohmann parse. Connector::jsonHasServer must also refuse a huge unclosed input.
 */
#include <gtest/gtest.h>

#include <string>

#include "OrvaneCore/services/Connector.h"
#include "OrvaneCore/text/Json.h"

namespace orvane {
namespace {

// Wraps inside in depth pairs of brackets, e.g. nested(2, "1") is "[[1]]".
std::string nested(int depth, const std::string& inside = "") {
  return std::string(std::size_t(depth), '[') + inside + std::string(std::size_t(depth), ']');
}

TEST(Json, NestingIsBounded) {
  struct Row {
    const char* name;
    std::string text;
    bool read;
  } rows[] = {
      {"at the bound", nested(Json::maxDepth), true},
      {"one level deeper", nested(Json::maxDepth + 1), false},
      {"deep inside an object", "{\"a\": " + nested(Json::maxDepth) + "}", false},
      {"unclosed brackets", std::string(1 << 20, '['), false},
      // Brackets inside strings are text, escaped quotes included.
      {"brackets in a string", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A row counts as read when parse returns a value that is not discarded. The enclosing object
    // adds a level, which is why maxDepth arrays inside one are refused.
    EXPECT_EQ(!Json::parse(row.text).is_discarded(), row.read);
  }
}

// A document whose parsed form would take many times its text is refused before parsing.
TEST(Json, MemoryIsBoundedByTheText) {
  std::string empties = "[";
  // The comma goes before every element but the first. 200000 empty objects cost three bytes of
  // text each.
  for (int i = 0; i < 200000; ++i) empties += i ? ",{}" : "{}";
  empties += "]";
  EXPECT_TRUE(Json::parse(empties).is_discarded());
  // Ordinary documents, numbers and strings alike, are read.
  std::string numbers = "[", strings = "{";
  for (int i = 0; i < 200000; ++i) {
    numbers += (i ? "," : "") + std::to_string(i);
    strings += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"some value\"";
  }
  // Numbers and key/value pairs at the same count carry more text per value, so they stay within
  // the bound and are read.
  EXPECT_FALSE(Json::parse(numbers + "]").is_discarded());
  EXPECT_FALSE(Json::parse(strings + "}").is_discarded());
}

// The streamed look-up agrees with reading the whole document.
TEST(Json, HasMemberAgreesWithTheDocument) {
  struct Row {
    const char* text;
    bool found;
  } rows[] = {
      {R"({"mcpServers": {"vantor": {}}})", true},
      {R"({"mcpServers": {"vantor": null}, "other": [1, {"x": 2}]})", true},
      {R"({"a": {"mcpServers": {"vantor": {}}}})", false},
      {R"({"mcpServers": {"other": {"vantor": {}}}})", false},
      {R"({"mcpServers": [{"vantor": {}}]})", false},
      {R"({"mcpServers": "vantor"})", false},
      {R"({"mcpServers": {"vantor": {}}, "mcpServers": {}})", false},
      {R"({"mcpServers": {}, "mcpServers": {"vantor": 1}})", true},
      {R"({"mcpServers": {"vantor": {}}} trailing)", false},
      {R"({"mcpServers": {"vantor": {})", false},
      {R"([{"mcpServers": {"vantor": {}}}])", false},
      {R"("mcpServers")", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Json::hasMember(row.text, "mcpServers", "vantor"), row.found);
    // The false argument makes nlohmann return a discarded value instead of throwing. This keeps
    // the table itself checked against a full reader, where a duplicate key keeps its last value.
    nlohmann::json doc = nlohmann::json::parse(row.text, nullptr, false);
    bool whole = doc.is_object() && doc.contains("mcpServers") && doc["mcpServers"].is_object() &&
                 doc["mcpServers"].contains("vantor");
    EXPECT_EQ(whole, row.found);
  }
  EXPECT_FALSE(Json::hasMember("{\"mcpServers\": {\"vantor\": " + nested(Json::maxDepth) + "}}", "mcpServers",
                               "vantor"));
  // 64 << 20 is 64 MiB of opening brackets, which must give false rather than exhaust the stack or
  // memory.
  EXPECT_FALSE(Connector::jsonHasServer(std::string(64 << 20, '[')));
}

}  // namespace
}  // namespace orvane
