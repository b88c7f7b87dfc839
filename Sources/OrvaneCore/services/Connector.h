#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// How the MCP server "vantor" is registered with the AI tools: what is installed, whether the
// server is already there, the documents to write and the command lines. Files are read and
// written by the caller; questions about the file system come in as closures.
namespace Connector {

inline constexpr std::string_view name = "vantor";

// The maker's page that explains connecting any MCP application: the web-site host of the
// build settings with "/mcp"; absent when no https host is configured.
std::optional<std::string> guideURL();

// The supported AI tools, in the order every list of them uses.
class Client {
 public:
  enum Value : unsigned char { claudeCode, claudeDesktop, codex };

  constexpr Client(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 3> allCases{claudeCode, claudeDesktop, codex};

  static std::optional<Client> fromRawValue(std::string_view raw);
  std::string_view rawValue() const;
  // The name shown to the user.
  std::string_view name() const;
  // The name in usage events.
  std::string_view analyticsName() const;

 private:
  Value value_;
};

// The outcome of merging an AI tool's settings.
struct DesktopResult {
  enum class Case { added, unchanged, unreadable };
  Case result = Case::unreadable;
  std::string bytes;  // the new file contents, for `added` only

  static DesktopResult added(std::string bytes) { return {Case::added, std::move(bytes)}; }
  static DesktopResult unchanged() { return {Case::unchanged, {}}; }
  static DesktopResult unreadable() { return {Case::unreadable, {}}; }

  bool operator==(const DesktopResult&) const = default;
};
// Codex's settings merge has the same three outcomes; `bytes` holds the new text.
using CodexResult = DesktopResult;

using Exists = std::function<bool(const std::string& path)>;

// The tools found on disk. `configHome` is $XDG_CONFIG_HOME (empty: home + "/.config"), where
// Claude Desktop keeps its folder on Linux.
std::set<Client> installed(const std::string& home, const Exists& exists, const std::string& configHome = {});
// The tools whose settings already hold the server.
std::set<Client> connected(const std::optional<std::string>& claudeCode,
                           const std::optional<std::string>& claudeDesktop,
                           const std::optional<std::string>& codex);
bool jsonHasServer(const std::optional<std::string>& data);
// Whether the text parses as TOML into a document that has `mcp_servers.vantor`, however the
// table or key is spelled.
bool codexHasServer(std::string_view text);

// The existing text with our entry set at "mcpServers"."vantor"; every other byte is kept, so
// values stay spelled as they were (big integers, -0, exponents, key order, layout).
DesktopResult mergeDesktopConfig(const std::optional<std::string>& existing, const std::string& node,
                                 const std::string& script);
// The existing text with our table appended. `unreadable` when the text is not TOML, or when
// the appended text would not parse with exactly our server added (say a `mcp_servers` that is
// an inline table).
CodexResult mergeCodexConfig(const std::optional<std::string>& existing, const std::string& node,
                             const std::string& script);
std::string codexBlock(const std::string& node, const std::string& script);

// A TOML basic string.
std::string tomlString(std::string_view text);
// A single-quoted POSIX shell word.
std::string shellQuote(std::string_view text);
std::string claudeCodeCommand(const std::string& node, const std::string& script);
std::string codexCommand(const std::string& node, const std::string& script);
// "A", "A and B", "A, B and C".
std::string names(const std::set<Client>& clients);

std::vector<std::string> nodeCandidates(const std::string& home);
std::optional<std::string> findNode(const std::string& home, const Exists& exists);

// Where Node.js version managers keep the versions they installed under the home: a folder with
// one folder per version, and the program's path inside a version's folder (nvm, fnm, asdf,
// mise, volta), in that order. `dataHome` is $XDG_DATA_HOME or its default.
struct NodeVersions {
  std::string folder;
  std::string program;
  bool operator==(const NodeVersions&) const = default;
};
std::vector<NodeVersions> nodeVersionFolders(const std::string& home, const std::string& dataHome);
// Programs a version manager keeps at one place for the version the user chose (fnm's default).
std::vector<std::string> nodeDefaultCandidates(const std::string& dataHome);
// The names that read as versions ("v20.11.1", "20.11.1", "22"), newest first; others left out.
std::vector<std::string> newestVersionsFirst(const std::vector<std::string>& names);

// The arguments the login shell is started with (after its own path): always these. It prints
// its PATH after a marker, on a line of its own, apart from whatever its start-up files print.
std::vector<std::string> loginShellArguments();
// The PATH the login shell printed; none when its output holds no such line.
std::optional<std::string> pathFromLoginShell(std::string_view output);
// The absolute folders of a PATH value, in order, each once.
std::vector<std::string> pathFolders(std::string_view path);

// Claude Desktop's settings file under $XDG_CONFIG_HOME.
std::string desktopConfigPath(const std::string& configHome);
// The connector script in the data folder installed beside the program:
// <prefix>/bin/vantor gives <prefix>/share/vantor/vantor-mcp.mjs.
std::string scriptPath(const std::string& programPath);
// Where the connector script may be, in order: beside the program (a build tree), then
// scriptPath(). findScript gives the first that exists, or none.
std::vector<std::string> scriptCandidates(const std::string& programPath);
std::optional<std::string> findScript(const std::string& programPath, const Exists& exists);
// The setup guide for any MCP app that ships with the program, beside the connector script.
std::string guidePath(const std::string& scriptPath);

}  // namespace Connector
}  // namespace orvane

template <>
struct std::hash<orvane::Connector::Client> {
  std::size_t operator()(orvane::Connector::Client client) const noexcept {
    return std::hash<int>()(int(orvane::Connector::Client::Value(client)));
  }
};
