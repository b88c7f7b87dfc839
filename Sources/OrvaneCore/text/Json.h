#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvane::Json {

// How deep arrays and objects may nest in a document read from outside. Real settings files
// nest a handful of levels; a file of nothing but "[" would otherwise take gigabytes.
inline constexpr int maxDepth = 256;
// The most memory a parsed document may take, as a multiple of its text (plus a small floor).
inline constexpr std::size_t memoryFactor = 16;

// Whether no array or object of `text` nests deeper than `limit` and the parsed document would
// fit in `memoryFactor` times the text. One pass over the bytes, strings skipped; says nothing
// about whether the text is JSON.
bool withinBounds(std::string_view text, int limit = maxDepth);

// The document, or a discarded value when the text is not JSON or is out of the bounds above.
nlohmann::json parse(std::string_view text, int limit = maxDepth);

// Whether the text is a JSON object whose member `outer` is an object holding a member `inner`
// (the last of duplicate members counts, as the parser keeps it). Streams the text: memory
// stays small whatever the document's size; nested deeper than `limit` counts as not JSON.
bool hasMember(std::string_view text, std::string_view outer, std::string_view inner, int limit = maxDepth);

}  // namespace orvane::Json
