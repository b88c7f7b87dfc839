/*
 * Guards JSON read from outside. withinBounds scans the text once for nesting depth and an
 * estimated parsed size, and parse hands only text within those bounds to nlohmann's parser.
 * hasMember answers one question about a two-level member through a SAX handler, so no document
 * tree is built.
 */
#include "OrvaneCore/text/Json.h"

#include <string>

namespace orvane::Json {
using nlohmann::json;

namespace {

// What one parsed value costs at least: the value itself, and for an array or an object its
// container and the allocator's bookkeeping.
constexpr std::size_t valueCost = sizeof(json);
constexpr std::size_t containerCost = 80;
// Added to the allowance so short documents pass whatever their shape.
constexpr std::size_t memoryFloor = 64 * 1024;

}  // namespace

bool withinBounds(std::string_view text, int limit) {
  int depth = 0;
  std::size_t containers = 0, separators = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // The escaped byte is skipped, so \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        ++containers;
        break;
      case ']':
      case '}':
        // Stray closers can drive depth below zero; the scan does not judge whether the text is
        // JSON.
        --depth;
        break;
      case ',':
      case ':':
        ++separators;
        break;
      default:
        break;
    }
  }
  // Each ',' or ':' adds a value after the first: {"a":1,"b":2} has 1 container and 3 separators,
  // so 5 values (the object, two keys, two numbers).
  std::size_t values = containers + separators + 1;
  return values * valueCost + containers * containerCost <= memoryFactor * text.size() + memoryFloor;
}

json parse(std::string_view text, int limit) {
  if (!withinBounds(text, limit)) return json(json::value_t::discarded);
  // With no callback and exceptions off, bad syntax gives a discarded value, the same shape the
  // bounds check returns.
  return json::parse(text, nullptr, false);
}

namespace {

// Follows the document's structure without keeping it.
class MemberFinder : public nlohmann::json_sax<json> {
 public:
  MemberFinder(std::string_view outer, std::string_view inner, int limit)
      : outer_(outer), inner_(inner), limit_(limit) {}
  bool found() const { return found_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    // depth_ counts the containers already open, so an object begun at depth 1 right after the
    // outer key is the outer member's value.
    if (depth_ == 1 && atOuter_) inOuter_ = true;
    if (depth_ == 0) topIsObject_ = true;
    return ++depth_ <= limit_;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      atOuter_ = k == outer_;
      // A later member of the same name replaces the earlier one.
      if (atOuter_) found_ = false;
    } else if (depth_ == 2 && inOuter_ && k == inner_) {
      found_ = true;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 1) inOuter_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    // Returning false ends sax_parse, so a top-level array makes hasMember false.
    if (depth_ == 0) return false;  // the top must be an object
    return ++depth_ <= limit_;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
  bool topIsObject() const { return topIsObject_; }

 private:
  // A scalar at the top level fails the parse.
  bool value() { return depth_ > 0; }

  std::string_view outer_, inner_;
  int limit_;
  int depth_ = 0;
  bool topIsObject_ = false;
  bool atOuter_ = false;
  bool inOuter_ = false;
  bool found_ = false;
};

}  // namespace

bool hasMember(std::string_view text, std::string_view outer, std::string_view inner, int limit) {
  MemberFinder finder(outer, inner, limit);
  return json::sax_parse(text, &finder) && finder.topIsObject() && finder.found();
}

}  // namespace orvane::Json
