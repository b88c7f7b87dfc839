/*
 * Detects which AI clients are installed by probing fixed paths through a caller-supplied
 * existence check, and reads their config text to see whether the server entry keyed by `name` is
 * already there. To register the entry, it splices it into Claude Desktop's JSON text with every
 * other byte kept, and appends a table to Codex's TOML text. Each merged result is parsed again
 * and checked before it is returned. It also builds shell commands for the command-line clients,
 * and finds a node executable, the login shell's PATH and the server script. Nothing here reads
 * the file system itself: callers pass file text and the `Exists` predicate.
 */
#include "OrvaneCore/services/Connector.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "BuildSettings.h"
#include "OrvaneCore/services/ServiceURL.h"
#include "OrvaneCore/text/Json.h"

namespace orvane::Connector {
using nlohmann::json;

std::optional<std::string> guideURL() {
  return serviceURL(build::updateHost, "/mcp");
}

// Compares `raw` with the rawValue of each case in turn, so any text that is not an exact case
// spelling, the empty string included, gives none.
std::optional<Client> Client::fromRawValue(std::string_view raw) {
  for (Value v : allCases)
    if (Client(v).rawValue() == raw) return Client(v);
  return std::nullopt;
}

std::string_view Client::rawValue() const {
  switch (value_) {
    case claudeCode:
      return "claudeCode";
    case claudeDesktop:
      return "claudeDesktop";
    case codex:
      return "codex";
  }
  // Reached only for a value outside the three named cases.
  return "";
}

std::string_view Client::name() const {
  switch (value_) {
    case claudeCode:
      return "Claude Code";
    case claudeDesktop:
      return "Claude Desktop";
    case codex:
      return "Codex";
  }
  return "";
}

std::string_view Client::analyticsName() const {
  switch (value_) {
    case claudeCode:
      return "claude_code";
    case claudeDesktop:
      return "claude_desktop";
    case codex:
      return "codex";
  }
  return "";
}

// An empty `configHome` falls back to `home + "/.config"`. Each client needs only one existing
// path, and paths are tried in the order listed.
std::set<Client> installed(const std::string& home, const Exists& exists, const std::string& configHome) {
  std::string config = configHome.empty() ? home + "/.config" : configHome;
  // `paths[client]` indexes this array with the enumerator's numeric value, so the rows must stay
  // in the order of `Client::allCases`' values: Claude Code, Claude Desktop, Codex.
  const std::vector<std::string> paths[] = {
      {home + "/.claude", "/opt/homebrew/bin/claude", "/usr/local/bin/claude", home + "/.local/bin/claude",
       home + "/.claude/local/claude"},
      {"/Applications/Claude.app", home + "/Applications/Claude.app", config + "/Claude"},
      {home + "/.codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex", "/Applications/Codex.app",
       home + "/.local/bin/codex", "/usr/bin/codex"},
  };
  std::set<Client> found;
  for (Client::Value client : Client::allCases)
    for (const std::string& path : paths[client])
      if (exists(path)) {
        found.insert(client);
        // One hit is enough, so the client's remaining paths are never probed.
        break;
      }
  return found;
}

// Absent file text counts as not connected.
bool jsonHasServer(const std::optional<std::string>& data) {
  // Polled while the connect step shows, on files that reach many megabytes: streamed.
  return data && Json::hasMember(*data, "mcpServers", name);
}

namespace {

// toml++ reports bad text by throwing `parse_error`; turning that into none lets every caller
// treat unreadable TOML alike.
std::optional<toml::table> parseToml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// An "mcp_servers" key that holds something other than a table gives null, the same as no key at
// all.
const toml::table* tomlServers(const toml::table& doc) {
  const toml::node* servers = doc.get("mcp_servers");
  return servers ? servers->as_table() : nullptr;
}

}  // namespace

// Text that does not parse as TOML counts as not connected.
bool codexHasServer(std::string_view text) {
  std::optional<toml::table> doc = parseToml(text);
  const toml::table* servers = doc ? tomlServers(*doc) : nullptr;
  return servers && servers->contains(name);
}

// Each argument is one client's config file text, none when the file is missing. The two Claude
// files are JSON and the Codex file is TOML.
std::set<Client> connected(const std::optional<std::string>& claudeCode,
                           const std::optional<std::string>& claudeDesktop,
                           const std::optional<std::string>& codex) {
  std::set<Client> found;
  if (jsonHasServer(claudeCode)) found.insert(Client::claudeCode);
  if (jsonHasServer(claudeDesktop)) found.insert(Client::claudeDesktop);
  if (codex && codexHasServer(*codex)) found.insert(Client::codex);
  return found;
}

namespace {

// Byte spans in a JSON text that has already parsed: where each member of an object sits, so
// one member can be set and every other byte kept.
class JsonSpans {
 public:
  struct Member {
    std::size_t keyStart, keyEnd, valueStart, valueEnd;
    std::string key;
  };
  struct Object {
    std::size_t open, close;  // the braces
    std::vector<Member> members;
  };

  // Keeps only a view, so the text must outlive this object. Every scan assumes the text is valid
  // JSON and does no error checking.
  explicit JsonSpans(std::string_view text) : t_(text) {}

  // Skips a UTF-8 byte-order mark and then blanks, giving the index where the top-level value
  // starts.
  std::size_t firstValue() const {
    std::size_t i = t_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return space(i);
  }

  // `open` must index a '{'. Members are read while the next non-blank is a quote. For `{"a": 1,
  // "b": [2]}`, "a" has key 1..4 and value 6..7, "b" has key 9..12 and value 14..17, and close is
  // 17.
  Object object(std::size_t open) const {
    Object o{open, t_.size(), {}};
    std::size_t i = space(open + 1);
    while (i < t_.size() && t_[i] == '"') {
      Member m{};
      m.keyStart = i;
      m.keyEnd = string(i);
      json key = json::parse(t_.substr(i, m.keyEnd - i), nullptr, false);
      if (key.is_string()) m.key = key.get<std::string>();
      // The first non-blank after the key must be the colon, which holds because the text has
      // already parsed.
      m.valueStart = space(space(m.keyEnd) + 1);  // past the colon
      m.valueEnd = value(m.valueStart);
      o.members.push_back(std::move(m));
      i = space(o.members.back().valueEnd);
      if (i < t_.size() && t_[i] == ',') i = space(i + 1);
    }
    o.close = i;
    return o;
  }

  // The blanks that start the line holding `at`.
  std::string indentOf(std::size_t at) const {
    // A key never sits on a newline, so searching back from `at` finds the line break before it,
    // or none on the first line.
    std::size_t line = t_.rfind('\n', at);
    line = line == std::string_view::npos ? 0 : line + 1;
    std::size_t end = line;
    while (end < t_.size() && (t_[end] == ' ' || t_[end] == '\t')) ++end;
    return std::string(t_.substr(line, end - line));
  }

 private:
  std::size_t space(std::size_t i) const {
    while (i < t_.size() && (t_[i] == ' ' || t_[i] == '\t' || t_[i] == '\n' || t_[i] == '\r')) ++i;
    return i;
  }
  // `i` is at an opening quote. A backslash skips the byte after it, so an escaped quote does not
  // end the string. The result is one past the closing quote, or the text's end if the string is
  // never closed.
  std::size_t string(std::size_t i) const {
    for (++i; i < t_.size(); ++i) {
      if (t_[i] == '\\')
        ++i;
      else if (t_[i] == '"')
        return i + 1;
    }
    return t_.size();
  }
  // Braces and brackets share one depth count. That is enough for valid JSON, and skipping strings
  // keeps braces inside them from counting. Numbers, true, false and null end at the first
  // delimiter or blank.
  std::size_t value(std::size_t i) const {
    if (i >= t_.size()) return i;
    if (t_[i] == '"') return string(i);
    if (t_[i] == '{' || t_[i] == '[') {
      int depth = 0;
      while (i < t_.size()) {
        char c = t_[i];
        if (c == '"') {
          i = string(i);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
      }
      return i;
    }
    while (i < t_.size() && std::string_view(",}] \t\r\n").find(t_[i]) == std::string_view::npos) ++i;
    return i;
  }

  std::string_view t_;
};

// `value` as JSON text laid out like the document: on lines indented from `indent` when the
// document spans lines, else on one line. Throws for text that is not UTF-8.
std::string jsonText(const json& value, bool pretty, const std::string& indent) {
  // With the strict handler, nlohmann throws `type_error` on invalid UTF-8. The callers catch that
  // as `json::exception`.
  if (!pretty) return value.dump(-1, ' ', false, json::error_handler_t::strict);
  std::string out;
  for (char c : value.dump(2, ' ', false, json::error_handler_t::strict)) {
    out += c;
    // Example: `{"command":"n"}` with indent "  " becomes "{\n    \"command\": \"n\"\n  }", so
    // nested lines line up under the key's line.
    if (c == '\n') out += indent;
  }
  return out;
}

// The text with the member `key` set to `value` in the object that opens at `open`: the value
// of its last member of that name is replaced, or a new member follows the last one.
std::string setMember(std::string_view text, std::size_t open, const std::string& key, const json& value) {
  JsonSpans spans(text);
  JsonSpans::Object object = spans.object(open);
  // Any newline anywhere in the document makes it count as pretty-printed.
  bool pretty = text.find('\n') != std::string_view::npos;
  // Searching from the back replaces the last duplicate key, the one a parser keeps. Only the
  // bytes between valueStart and valueEnd change.
  for (auto m = object.members.rbegin(); m != object.members.rend(); ++m)
    if (m->key == key)
      return std::string(text.substr(0, m->valueStart)) + jsonText(value, pretty, spans.indentOf(m->keyStart)) +
             std::string(text.substr(m->valueEnd));
  std::string member;
  std::size_t at = 0;
  // Example: in pretty layout, `{}` on an unindented line becomes "{\n  \"k\": v\n}". In compact
  // layout it becomes `{"k":v}`.
  if (object.members.empty()) {
    // The new member goes on a line of its own, one step in from the object's line.
    std::string outer = spans.indentOf(open), inner = outer + "  ";
    member = pretty ? "\n" + inner + json(key).dump() + ": " + jsonText(value, true, inner) + "\n" + outer
                    : json(key).dump() + ":" + jsonText(value, false, {});
    at = open + 1;
    // Blanks that stood between the braces give way to the new layout.
    return std::string(text.substr(0, at)) + member + std::string(text.substr(object.close));
  }
  // Like the last member: the same blanks before the key and around the colon.
  const JsonSpans::Member& last = object.members.back();
  std::size_t before = last.keyStart;
  // Walks back over the blanks before the last key, but never past the opening brace. For `{\n
  // "a": 1\n}` this gives the lead "\n  ".
  while (before > open + 1 && std::string_view(" \t\r\n").find(text[before - 1]) != std::string_view::npos)
    --before;
  std::string lead(text.substr(before, last.keyStart - before));
  std::string colon(text.substr(last.keyEnd, last.valueStart - last.keyEnd));
  std::string indent = spans.indentOf(last.keyStart);
  // Continuing that example, the new member goes right after "1", giving `{\n  "a": 1,\n  "k":
  // v\n}`. The blanks before the closing brace stay after it.
  member = "," + lead + json(key).dump() + colon + jsonText(value, pretty, indent);
  at = last.valueEnd;
  return std::string(text.substr(0, at)) + member + std::string(text.substr(at));
}

// The document without our entry (and without a "mcpServers" that only held it), to compare
// a merge with what it started from.
json withoutServer(json doc, bool hadServers) {
  // `doc` is taken by value, so erasing from it leaves the caller's copy as it was. Removing an
  // "mcpServers" that the merge itself created makes the two sides comparable.
  if (auto servers = doc.find("mcpServers"); servers != doc.end() && servers->is_object()) {
    servers->erase(std::string(name));
    if (!hadServers && servers->empty()) doc.erase("mcpServers");
  }
  return doc;
}

}  // namespace

DesktopResult mergeDesktopConfig(const std::optional<std::string>& existing, const std::string& node,
                                 const std::string& script) {
  // The entry to register: `{"command": node, "args": [script]}`.
  json entry = {{"command", node}, {"args", json::array({script})}};
  json doc = json::object();
  if (existing && !existing->empty()) {
    doc = Json::parse(*existing);
    // A top-level value that is not an object cannot take the entry.
    if (doc.is_discarded() || !doc.is_object()) return DesktopResult::unreadable();
  }
  auto servers = doc.find("mcpServers");
  // Whether "mcpServers" existed before the merge decides both where the splice goes and how
  // withoutServer compares.
  bool hadServers = servers != doc.end();
  if (hadServers && !servers->is_object()) return DesktopResult::unreadable();
  if (hadServers) {
    // An entry is left alone if its command and sole argument already match, whatever other
    // members it has. An entry that is not an object, or that differs, is overwritten.
    if (auto it = servers->find(name); it != servers->end() && it->is_object()) {
      auto command = it->find("command");
      auto args = it->find("args");
      if (command != it->end() && command->is_string() && *command == node && args != it->end() &&
          args->is_array() && args->size() == 1 && (*args)[0].is_string() && (*args)[0] == script)
        return DesktopResult::unchanged();
    }
  }
  try {
    if (!existing || existing->empty())
      // Sorted keys (the object type is ordered), two-space indent, slashes written plainly.
      return DesktopResult::added(
          json{{"mcpServers", {{std::string(name), entry}}}}.dump(2, ' ', false, json::error_handler_t::strict));
    // Only the text at "mcpServers" changes; every other value keeps its exact spelling.
    JsonSpans spans(*existing);
    // The document has parsed as an object, so `top` indexes its '{'.
    std::size_t top = spans.firstValue();
    std::string merged;
    if (hadServers) {
      std::size_t open = 0;
      for (const JsonSpans::Member& m : spans.object(top).members)
        if (m.key == "mcpServers") open = m.valueStart;  // the last one, as the parser keeps it
      merged = setMember(*existing, open, std::string(name), entry);
    } else {
      merged = setMember(*existing, top, "mcpServers", json{{std::string(name), entry}});
    }
    // The result must read back as the old document plus exactly our entry.
    json after = json::parse(merged, nullptr, false);
    if (after.is_discarded() || !after.is_object() || !after.contains("mcpServers") ||
        !after["mcpServers"].is_object() || after["mcpServers"].value(std::string(name), json()) != entry ||
        withoutServer(after, hadServers) != withoutServer(doc, hadServers))
      return DesktopResult::unreadable();
    return DesktopResult::added(std::move(merged));
  } catch (const json::exception&) {
    // Text that is not UTF-8 cannot be written as JSON.
    return DesktopResult::unreadable();
  }
}

// Produces a TOML basic string.
std::string tomlString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // TOML allows no other control character in a basic string.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string codexBlock(const std::string& node, const std::string& script) {
  // Example: node "/usr/bin/node" and script "/s.mjs" give `command = "/usr/bin/node"` and `args =
  // ["/s.mjs"]` under the table header.
  return "[mcp_servers.vantor]\ncommand = " + tomlString(node) + "\nargs = [" + tomlString(script) + "]\n";
}

CodexResult mergeCodexConfig(const std::optional<std::string>& existing, const std::string& node,
                             const std::string& script) {
  // Absent text is treated as empty, which parses as an empty table, so a missing file gets just
  // the block.
  std::string text = existing.value_or("");
  std::optional<toml::table> doc = parseToml(text);
  if (!doc) return CodexResult::unreadable();
  // Any existing entry of that name counts as unchanged, even one with a different command or
  // arguments. Desktop config is checked more closely than this.
  if (const toml::table* servers = tomlServers(*doc); servers && servers->contains(name))
    return CodexResult::unchanged();
  std::string separator;
  // Leaves exactly one blank line between the old text and the block. Example: "a = 1" gets
  // "\n\n", "a = 1\n" gets "\n", and empty text or text ending in "\n\n" gets nothing.
  if (text.empty() || text.ends_with("\n\n"))
    separator = "";
  else if (text.ends_with('\n'))
    separator = "\n";
  else
    separator = "\n\n";
  std::string merged = text + separator + codexBlock(node, script);
  // Appending is only safe where the result still parses, with our server exactly as meant.
  std::optional<toml::table> after = parseToml(merged);
  const toml::table* servers = after ? tomlServers(*after) : nullptr;
  const toml::table* entry = servers ? servers->get_as<toml::table>(name) : nullptr;
  const toml::array* args = entry ? entry->get_as<toml::array>("args") : nullptr;
  // The check fails, for example, when the old text defines mcp_servers as an inline table. The
  // appended header then redefines it, and the merged text no longer parses.
  if (!entry || entry->size() != 2 || entry->get_as<std::string>("command") == nullptr ||
      entry->get_as<std::string>("command")->get() != node || !args || args->size() != 1 ||
      args->get_as<std::string>(0) == nullptr || args->get_as<std::string>(0)->get() != script)
    return CodexResult::unreadable();
  return CodexResult::added(std::move(merged));
}

// POSIX single quoting: each embedded quote becomes `'\''`, which closes the quote, adds an
// escaped quote and reopens. Example: it's becomes 'it'\''s', and empty text becomes ''.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// Both paths are quoted, so spaces and shell metacharacters in them reach the program as literal
// text.
std::string claudeCodeCommand(const std::string& node, const std::string& script) {
  return "claude mcp add -s user vantor -- " + shellQuote(node) + " " + shellQuote(script);
}

std::string codexCommand(const std::string& node, const std::string& script) {
  return "codex mcp add vantor -- " + shellQuote(node) + " " + shellQuote(script);
}

// Example: one client gives "A", two give "A and B", three give "A, B and C". Names follow the
// set's order, and an empty set gives "".
std::string names(const std::set<Client>& clients) {
  std::vector<std::string_view> list;
  for (Client c : clients) list.push_back(c.name());
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += i + 1 == list.size() ? " and " : ", ";
    out += list[i];
  }
  return out;
}

// findNode takes the first of these that exists, so their order is the order of preference.
std::vector<std::string> nodeCandidates(const std::string& home) {
  return {"/opt/homebrew/bin/node", "/usr/local/bin/node",     home + "/.volta/bin/node",
          "/usr/bin/node",          home + "/.local/bin/node", "/home/linuxbrew/.linuxbrew/bin/node"};
}

std::optional<std::string> findNode(const std::string& home, const Exists& exists) {
  for (const std::string& path : nodeCandidates(home))
    if (exists(path)) return path;
  return std::nullopt;
}

// Each pairs a folder holding one subfolder per installed version with the path of node inside
// such a subfolder.
std::vector<NodeVersions> nodeVersionFolders(const std::string& home, const std::string& dataHome) {
  return {{home + "/.nvm/versions/node", "bin/node"},
          {dataHome + "/fnm/node-versions", "installation/bin/node"},
          {home + "/.fnm/node-versions", "installation/bin/node"},
          {home + "/.asdf/installs/nodejs", "bin/node"},
          {dataHome + "/mise/installs/node", "bin/node"},
          {home + "/.volta/tools/image/node", "bin/node"}};
}

std::vector<std::string> nodeDefaultCandidates(const std::string& dataHome) {
  return {dataHome + "/fnm/aliases/default/bin/node"};
}

namespace {

// "v20.11.1", "20.11.1", "22": the numbers; none for any other name.
std::optional<std::vector<unsigned long>> versionNumbers(std::string_view name) {
  if (name.starts_with('v')) name.remove_prefix(1);
  std::vector<unsigned long> numbers;
  while (true) {
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc() || end == name.data()) return std::nullopt;
    numbers.push_back(n);
    name.remove_prefix(std::size_t(end - name.data()));
    if (name.empty()) return numbers;
    if (name.front() != '.') return std::nullopt;
    name.remove_prefix(1);
  }
}

constexpr std::string_view loginPathMarker = "VANTOR-LOGIN-PATH=";

}  // namespace

// Names that are not version numbers are dropped. Number lists compare element by element, so "22"
// comes before "20.11.1", and "20.11.1" before "20.11", because a list that is a prefix of another
// is smaller.
std::vector<std::string> newestVersionsFirst(const std::vector<std::string>& names) {
  std::vector<std::pair<std::vector<unsigned long>, std::string>> versions;
  for (const std::string& name : names)
    if (auto numbers = versionNumbers(name)) versions.emplace_back(std::move(*numbers), name);
  // The stable sort keeps equal versions such as "v20.1.0" and "20.1.0" in their input order.
  std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& v : versions) out.push_back(std::move(v.second));
  return out;
}

std::vector<std::string> loginShellArguments() {
  // A fixed command: nothing from outside is ever part of it.
  return {"-l", "-c", "printf '\\n%s%s\\n' '" + std::string(loginPathMarker) + "' \"$PATH\""};
}

// None when no line starts with the marker. A marker followed by nothing gives an empty string
// rather than none.
std::optional<std::string> pathFromLoginShell(std::string_view output) {
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    // The last such line: start-up files may print anything before it.
    if (line.starts_with(loginPathMarker)) found = std::string(line.substr(loginPathMarker.size()));
    at = end + 1;
  }
  return found;
}

std::vector<std::string> pathFolders(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Using `<=` also visits the empty entry after a trailing colon. Example:
  // "/usr/bin::bin:/usr/bin" gives just ["/usr/bin"]: order of first appearance is kept and
  // repeats are dropped.
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    std::string folder(path.substr(at, end - at));
    // An empty or relative entry names a folder relative to wherever the shell happened to be.
    if (folder.starts_with('/') && std::find(out.begin(), out.end(), folder) == out.end())
      out.push_back(std::move(folder));
    at = end + 1;
  }
  return out;
}

std::string desktopConfigPath(const std::string& configHome) {
  return configHome + "/Claude/claude_desktop_config.json";
}

// Example: "/opt/homebrew/bin/vantor" becomes "/opt/homebrew/bin", then "/opt/homebrew".
// "/bin/vantor" reaches an empty prefix and gives "/share/vantor/vantor-mcp.mjs". A path with no
// slash gives ".".
std::string scriptPath(const std::string& programPath) {
  // <prefix>/bin/vantor: two folders up is the prefix.
  std::string prefix = programPath;
  for (int i = 0; i < 2; ++i) {
    while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
    std::size_t slash = prefix.rfind('/');
    prefix = slash == std::string::npos ? "." : prefix.substr(0, slash);
  }
  if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix + "/share/vantor/vantor-mcp.mjs";
}

std::vector<std::string> scriptCandidates(const std::string& programPath) {
  std::size_t slash = programPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : programPath.substr(0, slash);
  // The copy beside the program is tried first, then the one under the prefix.
  return {folder + "/vantor-mcp.mjs", scriptPath(programPath)};
}

std::optional<std::string> findScript(const std::string& programPath, const Exists& exists) {
  for (const std::string& path : scriptCandidates(programPath))
    if (exists(path)) return path;
  return std::nullopt;
}

std::string guidePath(const std::string& scriptPath) {
  std::size_t slash = scriptPath.rfind('/');
  // The guide sits beside the script. A script path with no slash gives "./mcp-guide.html".
  return (slash == std::string::npos ? std::string(".") : scriptPath.substr(0, slash)) + "/mcp-guide.html";
}

}  // namespace orvane::Connector
