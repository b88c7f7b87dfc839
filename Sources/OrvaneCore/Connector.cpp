/*
 * Works out which supported clients are installed and which already list this program's server,
 * and builds what registers it: a merged JSON config, an appended TOML block, or a shell command
 * to paste. jsonHasServer and codexHasServer decide whether the server is present.
 * mergeCodexConfig reuses codexHasServer, so a block it wrote is found again on the next run. File
 * reads and existence tests are left to the caller, which passes texts and an Exists callback, so
 * these functions work on strings alone.
 */
#include "OrvaneCore/Connector.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "OrvaneCore/ServiceURL.h"

namespace orvane::Connector {
using nlohmann::json;

std::optional<std::string> guideURL() {
  return serviceURL(build::updateHost, "/mcp");
}

// Linear search over allCases comparing raw values. Text matching no case gives nullopt, so the
// match is exact and case-sensitive.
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

// The rows of paths are indexed by Client::Value, so their order must follow the enum's values. A
// client counts as installed as soon as any one of its paths exists. An empty configHome falls
// back to home + "/.config".
std::set<Client> installed(const std::string& home, const Exists& exists, const std::string& configHome) {
  std::string config = configHome.empty() ? home + "/.config" : configHome;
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
        // The first hit is enough; the client's remaining paths are not tested.
        break;
      }
  return found;
}

// Absent text, JSON that fails to parse, a non-object root, or an mcpServers that is missing or
// not an object all read as not connected. Parsing is done without exceptions, so bad input never
// throws here.
bool jsonHasServer(const std::optional<std::string>& data) {
  if (!data) return false;
  json doc = json::parse(*data, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto servers = doc.find("mcpServers");
  return servers != doc.end() && servers->is_object() && servers->contains(name);
}

bool codexHasServer(std::string_view text) {
  std::size_t pos = 0;
  // Using <= means an empty text, and a last line with no newline, are still examined once.
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // A header written with CR LF or followed by a comment is still the same table: missing
    // it would append a second one, which makes the whole file unreadable for Codex.
    if (std::size_t close = line.find(']'); close != std::string_view::npos)
      line = line.substr(0, line.find('#', close));
    // After the comment cut, spaces, tabs and a CR are trimmed from both ends. So "
    // [mcp_servers.vantor]  # note\r" compares equal to the bare header.
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos) {
      line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
      if (line == "[mcp_servers.vantor]" || line == "[mcp_servers.\"vantor\"]") return true;
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return false;
}

std::set<Client> connected(const std::optional<std::string>& claudeCode,
                           const std::optional<std::string>& claudeDesktop,
                           const std::optional<std::string>& codex) {
  std::set<Client> found;
  if (jsonHasServer(claudeCode)) found.insert(Client::claudeCode);
  if (jsonHasServer(claudeDesktop)) found.insert(Client::claudeDesktop);
  if (codex && codexHasServer(*codex)) found.insert(Client::codex);
  return found;
}

// An absent or empty file starts from an empty object. A root or mcpServers of the wrong type
// gives unreadable rather than overwriting the user's file. Other servers and top-level keys are
// carried over untouched.
DesktopResult mergeDesktopConfig(const std::optional<std::string>& existing, const std::string& node,
                                 const std::string& script) {
  json doc = json::object();
  if (existing && !existing->empty()) {
    doc = json::parse(*existing, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return DesktopResult::unreadable();
  }
  json servers = json::object();
  if (auto it = doc.find("mcpServers"); it != doc.end()) {
    if (!it->is_object()) return DesktopResult::unreadable();
    servers = *it;
  }
  // An entry that already runs node with exactly one argument, script, needs no write. An entry of
  // any other shape is replaced whole, dropping extra fields it had.
  if (auto it = servers.find(name); it != servers.end() && it->is_object()) {
    auto command = it->find("command");
    auto args = it->find("args");
    if (command != it->end() && command->is_string() && *command == node && args != it->end() &&
        args->is_array() && args->size() == 1 && (*args)[0].is_string() && (*args)[0] == script)
      return DesktopResult::unchanged();
  }
  servers[std::string(name)] = json{{"command", node}, {"args", json::array({script})}};
  doc["mcpServers"] = std::move(servers);
  try {
    // Sorted keys (the object type is ordered), two-space indent, slashes and non-ASCII
    // written plainly. Text that is not UTF-8 cannot be written as JSON.
    return DesktopResult::added(doc.dump(2, ' ', false, json::error_handler_t::strict));
  } catch (const json::exception&) {
    // Strict mode throws on invalid UTF-8 in any string; this is reported as unreadable instead of
    // writing broken JSON.
    return DesktopResult::unreadable();
  }
}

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

// The header must be one that codexHasServer recognises, or a second merge would append a
// duplicate table.
std::string codexBlock(const std::string& node, const std::string& script) {
  return "[mcp_servers.vantor]\ncommand = " + tomlString(node) + "\nargs = [" + tomlString(script) + "]\n";
}

// nullopt means the server table is already there and nothing should be written.
std::optional<std::string> mergeCodexConfig(const std::optional<std::string>& existing,
                                            const std::string& node, const std::string& script) {
  std::string text = existing.value_or("");
  if (codexHasServer(text)) return std::nullopt;
  std::string separator;
  // Keeps exactly one blank line before the new table. "a" gets "\n\n" and "a\n" gets "\n". Empty
  // text, or text already ending in a blank line, gets nothing.
  if (text.empty() || text.ends_with("\n\n"))
    separator = "";
  else if (text.ends_with('\n'))
    separator = "\n";
  else
    separator = "\n\n";
  return text + separator + codexBlock(node, script);
}

// POSIX single quoting, where everything inside is literal. Each embedded quote closes the string,
// adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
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

// Each path is quoted separately, so spaces or quotes in it survive when the command is pasted
// into a shell.
std::string claudeCodeCommand(const std::string& node, const std::string& script) {
  return "claude mcp add -s user vantor -- " + shellQuote(node) + " " + shellQuote(script);
}

std::string codexCommand(const std::string& node, const std::string& script) {
  return "codex mcp add vantor -- " + shellQuote(node) + " " + shellQuote(script);
}

// Joins the names in the set's order as "A", "A and B" or "A, B and C". An empty set gives an
// empty string.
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

// The order is the search priority: findNode returns the first candidate that exists.
std::vector<std::string> nodeCandidates(const std::string& home) {
  return {"/opt/homebrew/bin/node", "/usr/local/bin/node",     home + "/.volta/bin/node",
          "/usr/bin/node",          home + "/.local/bin/node", "/home/linuxbrew/.linuxbrew/bin/node"};
}

std::optional<std::string> findNode(const std::string& home, const Exists& exists) {
  for (const std::string& path : nodeCandidates(home))
    if (exists(path)) return path;
  return std::nullopt;
}

std::string desktopConfigPath(const std::string& configHome) {
  return configHome + "/Claude/claude_desktop_config.json";
}

// Example: "/usr/local/bin/vantor" loses "/vantor" and then "/bin", giving
// "/usr/local/share/vantor/vantor-mcp.mjs". Trailing slashes are stripped before each cut, and a
// path with no slash left becomes ".".
std::string scriptPath(const std::string& programPath) {
  // <prefix>/bin/vantor: two folders up is the prefix.
  std::string prefix = programPath;
  for (int i = 0; i < 2; ++i) {
    while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
    std::size_t slash = prefix.rfind('/');
    prefix = slash == std::string::npos ? "." : prefix.substr(0, slash);
  }
  // A prefix of "/" (from a path such as "//bin/x") would otherwise yield a double slash.
  if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix + "/share/vantor/vantor-mcp.mjs";
}

}  // namespace orvane::Connector
