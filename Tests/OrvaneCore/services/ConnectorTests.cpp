/*
 * Tests Connector, which finds the installed AI clients, tells whether each one's configuration
 * already lists this app's server, and writes that entry when it does not. The desktop JSON merge
 * edits text in place, changing only the server map and keeping every other byte. The TOML merge
 * parses the whole file and only ever appends. Both report added, unchanged or unreadable. Shell
 * command forms, node lookup, login-shell PATH parsing and script location are checked too,
 * several of them by feeding results back through python3's json and tomllib parsers or through
 * /bin/sh.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvaneCore/services/Connector.h"
#include "TestSupport/Subprocess.h"

namespace orvane {
namespace {

using nlohmann::json;
using Client = Connector::Client;
using Result = Connector::DesktopResult;

// These are typical node and server-script paths, and the expected entries below are spelled out
// from them.
const std::string node = "/opt/homebrew/bin/node";
const std::string script = "/Applications/Vantor.app/Contents/Resources/vantor-mcp.mjs";

// Paths that a shell word, a JSON string or a TOML string must carry unchanged.
const std::vector<std::string> awkwardPaths = {
    "/home/a user/My Tools/node",
    "/tmp/it's \"quoted\"/vantor-mcp.mjs",
    "C:\\back\\slash\\node",
    "/tmp/new\nline]\n[evil]\nx = 1/vantor-mcp.mjs",
    "/tmp/tab\tand\x01control\x7f/\xc3\xa9t\xc3\xa9.mjs",
};

// python3 reads the document with its own parser and writes it back as JSON.
json parsedBy(const std::string& module, const std::string& text) {
  // The program reads standard input as bytes with json or tomllib and prints the result as JSON,
  // so both formats compare as nlohmann json values.
  std::string program = "import sys, json, " + module + "\n" +
                        (module == "tomllib" ? "doc = tomllib.load(sys.stdin.buffer)\n"
                                             : "doc = json.load(sys.stdin.buffer)\n") +
                        "print(json.dumps(doc))\n";
  test::ProcessResult r = test::runProcess({test::python(), "-c", program}, text);
  // A nonzero exit means the parser rejected the text, and the text is printed with the failure.
  EXPECT_EQ(r.status, 0) << text;
  // With exceptions off, parse returns a discarded value on bad output, so the test fails on the
  // comparison instead of throwing.
  return json::parse(r.out, nullptr, false);
}

// allCases fixes the client order used throughout. Each client has a raw value, a display name and
// an analytics name, and fromRawValue matches raw values case-sensitively.
TEST(Connector, ClientNames) {
  EXPECT_EQ(Connector::name, "vantor");
  std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
  for (Client c : Client::allCases) seen.emplace_back(c.rawValue(), c.name(), c.analyticsName());
  EXPECT_THAT(seen, testing::ElementsAre(std::tuple("claudeCode", "Claude Code", "claude_code"),
                                         std::tuple("claudeDesktop", "Claude Desktop", "claude_desktop"),
                                         std::tuple("codex", "Codex", "codex")));
  EXPECT_EQ(Client::fromRawValue("claudeDesktop"), Client(Client::claudeDesktop));
  EXPECT_EQ(Client::fromRawValue("Codex"), std::nullopt);
  EXPECT_EQ(Client::fromRawValue(""), std::nullopt);
}

// installed takes the home folder, an existence probe and optionally a config home. A given config
// home replaces home/.config for the desktop client, so the folder under /h/.config counts only
// when none is passed.
TEST(Connector, InstalledAsksPathsInOrderUntilTheFirstHit) {
  struct Row {
    const char* name;
    std::set<std::string> onDisk;
    std::set<Client> want;
  } rows[] = {
      {"nothing", {}, {}},
      {"claude code folder", {"/h/.claude"}, {Client::claudeCode}},
      {"claude code in local bin", {"/h/.local/bin/claude"}, {Client::claudeCode}},
      {"claude desktop app", {"/Applications/Claude.app"}, {Client::claudeDesktop}},
      {"claude desktop on linux", {"/cfg/Claude"}, {Client::claudeDesktop}},
      {"claude desktop folder under the default config home", {"/h/.config/Claude"}, {}},
      {"codex in local bin", {"/h/.local/bin/codex"}, {Client::codex}},
      {"codex in usr bin", {"/usr/bin/codex"}, {Client::codex}},
      {"all",
       {"/h/.codex", "/usr/local/bin/claude", "/h/Applications/Claude.app"},
       {Client::claudeCode, Client::claudeDesktop, Client::codex}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto exists = [&](const std::string& p) { return r.onDisk.contains(p); };
    EXPECT_EQ(Connector::installed("/h", exists, "/cfg"), r.want);
  }

  // Probes run in a fixed order per client and stop at the first hit. record answers yes for the
  // first client's third path, so that client's later paths are never asked, while the other two
  // clients ask all of theirs.
  std::vector<std::string> asked;
  auto record = [&](const std::string& p) {
    asked.push_back(p);
    return p == "/usr/local/bin/claude";
  };
  Connector::installed("/h", record);
  EXPECT_THAT(asked, testing::ElementsAre("/h/.claude", "/opt/homebrew/bin/claude", "/usr/local/bin/claude",
                                          "/Applications/Claude.app", "/h/Applications/Claude.app",
                                          "/h/.config/Claude", "/h/.codex", "/opt/homebrew/bin/codex",
                                          "/usr/local/bin/codex", "/Applications/Codex.app",
                                          "/h/.local/bin/codex", "/usr/bin/codex"));
}

// jsonHasServer is true only for a JSON object whose mcpServers member is an object holding the
// key Connector::name. That key may hold any value, even null.
TEST(Connector, ServerPresence) {
  struct Row {
    const char* name;
    std::optional<std::string> data;
    bool want;
  } json[] = {
      {"absent", std::nullopt, false},
      {"empty", "", false},
      {"not json", "{mcpServers", false},
      {"array", "[1]", false},
      {"no servers", R"({"a":1})", false},
      {"servers not an object", R"({"mcpServers":["vantor"]})", false},
      {"other server", R"({"mcpServers":{"other":{}}})", false},
      {"vantor of any value", R"({"mcpServers":{"vantor":null}})", true},
      {"vantor", R"({"x":[1],"mcpServers":{"vantor":{"command":"node"}}})", true},
  };
  for (const Row& r : json) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Connector::jsonHasServer(r.data), r.want);
  }

  // codexHasServer parses the text as TOML, so every valid spelling of the table or key counts. A
  // header inside a string or a comment does not count, nor does one nested under another table.
  // Text that fails to parse holds nothing, even with the header in it.
  struct TomlRow {
    const char* name;
    std::string text;
    bool want;
  } toml[] = {
      {"empty", "", false},
      {"header", "[mcp_servers.vantor]\ncommand = \"x\"\n", true},
      {"indented with tabs and blanks", "a = 1\n\n \t[mcp_servers.vantor]\t \n", true},
      {"quoted key", "[mcp_servers.\"vantor\"]", true},
      {"comment after the header", "[mcp_servers.vantor] # mine\n", true},
      {"comment after another header", "[mcp_servers.vantorx] # [mcp_servers.vantor]\n", false},
      {"carriage return", "[mcp_servers.vantor]\r\n", true},
      {"other server", "[mcp_servers.vantorx]\n", false},
      {"in a value", "x = \"[mcp_servers.vantor]\"\n", false},
      {"in a comment", "# [mcp_servers.vantor]\n", false},
      // However valid TOML spells the table or the key, the document has the server.
      {"literal key", "[mcp_servers.'vantor']\n", true},
      {"blanks inside the brackets", "[ mcp_servers.vantor ]\n", true},
      {"blanks around the dot", "[mcp_servers . vantor]\n", true},
      {"inline table", "[mcp_servers]\nvantor = { command = \"node\" }\n", true},
      {"dotted keys", "mcp_servers.vantor.command = \"node\"\n", true},
      {"under another table", "[profiles.mcp_servers.vantor]\n", false},
      // A file that is not TOML holds nothing, even with the header in it.
      {"table defined twice", "[mcp_servers.vantor]\n[mcp_servers.vantor]\n", false},
      {"not TOML", "[mcp_servers.vantor]\ncommand = \n", false},
  };
  for (const TomlRow& r : toml) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Connector::codexHasServer(r.text), r.want);
  }

  // connected takes the three configuration texts in client order: the first and second are JSON,
  // the third is TOML. It returns each client whose text has the server.
  std::string has = R"({"mcpServers":{"vantor":{}}})";
  EXPECT_EQ(Connector::connected(has, std::nullopt, std::nullopt), std::set<Client>{Client::claudeCode});
  EXPECT_EQ(Connector::connected(std::nullopt, has, "[mcp_servers.vantor]"),
            (std::set<Client>{Client::claudeDesktop, Client::codex}));
  EXPECT_EQ(Connector::connected("{}", "{}", std::nullopt), std::set<Client>{});
}

// Only the text at "mcpServers" changes: every other value keeps its exact spelling and
// place, and what is added follows the document's layout.
TEST(Connector, DesktopMergeKeepsEveryOtherByte) {
  // The pretty entry as it sits under mcpServers inside the top object: members are sorted, six
  // spaces in, with the closing brace four spaces in.
  const std::string entryLines =  // our entry, one level in from its key
      "{\n"
      "      \"args\": [\n"
      "        \"/Applications/Vantor.app/Contents/Resources/vantor-mcp.mjs\"\n"
      "      ],\n"
      "      \"command\": \"/opt/homebrew/bin/node\"\n"
      "    }";
  // This compact form is used when the existing document is written on one line.
  const std::string entryLine =
      R"({"args":["/Applications/Vantor.app/Contents/Resources/vantor-mcp.mjs"],"command":"/opt/homebrew/bin/node"})";
  struct Row {
    const char* name;
    std::string existing, want;
  } rows[] = {
      {"one line, other servers",
       R"({"zeta":true,"mcpServers":{"other":{"command":"/bin/x","args":[]}},"alpha":{"b":1,"a":[1.5,"s/t"]}})",
       R"({"zeta":true,"mcpServers":{"other":{"command":"/bin/x","args":[]},"vantor":)" + entryLine +
           R"(},"alpha":{"b":1,"a":[1.5,"s/t"]}})"},
      {"lines, numbers and escapes as written",
       "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"/bin/x\"\n    }\n  },\n"
       "  \"big\": 123456789012345678901234567890,\n  \"zero\": -0,\n  \"e\": 1E2,\n"
       "  \"name\": \"caf\\u00e9\\/x\"\n}\n",
       "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"/bin/x\"\n    },\n"
       "    \"vantor\": " + entryLines + "\n  },\n"
       "  \"big\": 123456789012345678901234567890,\n  \"zero\": -0,\n  \"e\": 1E2,\n"
       "  \"name\": \"caf\\u00e9\\/x\"\n}\n"},
      {"no servers yet",
       "{\n  \"big\": 123456789012345678901234567890\n}",
       "{\n  \"big\": 123456789012345678901234567890,\n  \"mcpServers\": {\n    \"vantor\": " + entryLines +
           "\n  }\n}"},
      {"empty servers", "{\n  \"mcpServers\": {},\n  \"e\": 1E2\n}",
       "{\n  \"mcpServers\": {\n    \"vantor\": " + entryLines + "\n  },\n  \"e\": 1E2\n}"},
      {"empty document", "{ }", R"({"mcpServers":{"vantor":)" + entryLine + "}}"},
      {"an old entry replaced", R"({"mcpServers": {"vantor": {"command": "/usr/bin/node"}, "n": -0.0e-0}})",
       R"({"mcpServers": {"vantor": )" + entryLine + R"(, "n": -0.0e-0}})"},
      {"byte order mark and CR LF", "\xEF\xBB\xBF{\r\n  \"a\": 1.00000000000000000000001\r\n}\r\n",
       "\xEF\xBB\xBF{\r\n  \"a\": 1.00000000000000000000001,\r\n  \"mcpServers\": {\n    \"vantor\": " + entryLines + "\n  }\r\n}\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // ASSERT stops the row when the case is not added, so the byte comparison never runs against
    // an empty result.
    Result got = Connector::mergeDesktopConfig(r.existing, node, script);
    ASSERT_EQ(got.result, Result::Case::added);
    EXPECT_EQ(got.bytes, r.want);
  }
  // A document without an existing file is written whole, sorted, two spaces in.
  EXPECT_EQ(Connector::mergeDesktopConfig(std::nullopt, node, script).bytes,
            "{\n  \"mcpServers\": {\n    \"vantor\": " + entryLines + "\n  }\n}");
}

// An empty text counts as absent. A document whose top level or mcpServers is not an object is
// unreadable, and every case other than added returns no bytes.
TEST(Connector, DesktopMergeCases) {
  json wanted = {{"command", node}, {"args", {script}}};
  // Only command and args are compared. An entry that matches them but has extra members is
  // unchanged, while a different command, an extra argument or a non-object value is replaced,
  // with other top-level keys kept.
  struct Row {
    const char* name;
    std::optional<std::string> existing;
    Result::Case want;
    json document;  // for `added`
  } rows[] = {
      {"absent", std::nullopt, Result::Case::added, {{"mcpServers", {{"vantor", wanted}}}}},
      {"empty", "", Result::Case::added, {{"mcpServers", {{"vantor", wanted}}}}},
      {"servers a string", R"({"mcpServers":"x"})", Result::Case::unreadable, nullptr},
      {"servers an array", R"({"mcpServers":[]})", Result::Case::unreadable, nullptr},
      {"not json", "{\"a\":", Result::Case::unreadable, nullptr},
      {"top level array", "[]", Result::Case::unreadable, nullptr},
      {"top level number", "3", Result::Case::unreadable, nullptr},
      {"same entry with an extra member",
       R"({"mcpServers":{"vantor":{"command":"/opt/homebrew/bin/node","args":[")" + script +
           R"("],"env":{}}}})",
       Result::Case::unchanged, nullptr},
      {"other node",
       R"({"mcpServers":{"vantor":{"command":"/usr/bin/node","args":["x"],"env":{"A":"1"}}}})",
       Result::Case::added,
       {{"mcpServers", {{"vantor", wanted}}}}},
      {"extra argument",
       R"({"mcpServers":{"vantor":{"command":"/opt/homebrew/bin/node","args":[")" + script + R"(","-v"]}}})",
       Result::Case::added,
       {{"mcpServers", {{"vantor", wanted}}}}},
      {"vantor not an object",
       R"({"k":null,"mcpServers":{"vantor":7}})",
       Result::Case::added,
       {{"k", nullptr}, {"mcpServers", {{"vantor", wanted}}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Result got = Connector::mergeDesktopConfig(r.existing, node, script);
    EXPECT_EQ(got.result, r.want);
    if (r.want == Result::Case::added) {
      EXPECT_EQ(json::parse(got.bytes), r.document);
    } else {
      EXPECT_EQ(got.bytes, "");
    }
  }
  // What was added counts as connected, and merging again changes nothing.
  Result added = Connector::mergeDesktopConfig(std::nullopt, node, script);
  EXPECT_TRUE(Connector::jsonHasServer(added.bytes));
  EXPECT_EQ(Connector::mergeDesktopConfig(added.bytes, node, script), Result::unchanged());
  // A path that is not UTF-8 cannot be written as JSON.
  EXPECT_EQ(Connector::mergeDesktopConfig(std::nullopt, "/tmp/\xff/node", script), Result::unreadable());
}

// Each path is paired with the next one cyclically, so every awkward path serves once as node and
// once as the script. The output must read back through Python's parser to exactly the old members
// plus the new entry.
TEST(Connector, DesktopMergeReadsBackWithPython) {
  for (std::size_t i = 0; i < awkwardPaths.size(); ++i) {
    const std::string& n = awkwardPaths[i];
    const std::string& s = awkwardPaths[(i + 1) % awkwardPaths.size()];
    SCOPED_TRACE(n + " / " + s);
    Result r = Connector::mergeDesktopConfig(R"({"mcpServers":{"a":{"command":"b"}},"theme":"dark"})", n, s);
    ASSERT_EQ(r.result, Result::Case::added);
    json doc = parsedBy("json", r.bytes);
    EXPECT_EQ(
        doc,
        json({{"theme", "dark"},
              {"mcpServers", {{"a", {{"command", "b"}}}, {"vantor", {{"command", n}, {"args", {s}}}}}}}));
  }
}

TEST(Connector, TomlStrings) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"", "\"\""},
      {"/usr/bin/node", "\"/usr/bin/node\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\u0000\\u001B\\u007F\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const Row& r : rows) EXPECT_EQ(Connector::tomlString(r.in), r.want);
}

TEST(Connector, CodexBlockAndMerge) {
  const std::string block =
      "[mcp_servers.vantor]\ncommand = \"/opt/homebrew/bin/node\"\n"
      "args = [\"/Applications/Vantor.app/Contents/Resources/vantor-mcp.mjs\"]\n";
  // The block is the table header, the command, and a one-element args array, each line ending in
  // a line feed.
  EXPECT_EQ(Connector::codexBlock(node, script), block);

  using Codex = Connector::CodexResult;
  // Appending leaves exactly one blank line before the block. Text with no final line feed gets
  // two, one line feed gets one more, and two get none. Any spelling of an existing table gives
  // unchanged.
  struct Row {
    const char* name;
    std::optional<std::string> existing;
    Codex want;
  } rows[] = {
      {"absent", std::nullopt, Codex::added(block)},
      {"empty", "", Codex::added(block)},
      {"no final line feed", "model = \"o3\"", Codex::added("model = \"o3\"\n\n" + block)},
      {"one line feed", "model = \"o3\"\n", Codex::added("model = \"o3\"\n\n" + block)},
      {"two line feeds", "model = \"o3\"\n\n", Codex::added("model = \"o3\"\n\n" + block)},
      {"other servers", "[mcp_servers.x]\ncommand = \"y\"\n",
       Codex::added("[mcp_servers.x]\ncommand = \"y\"\n\n" + block)},
      {"already there, indented", "a = 1\n  [mcp_servers.vantor]\n", Codex::unchanged()},
      {"already there, quoted", "[mcp_servers.\"vantor\"]\n", Codex::unchanged()},
      {"already there, with a comment", "[mcp_servers.vantor] # x", Codex::unchanged()},
      {"already there, CR LF", "[mcp_servers.vantor]\r\ncommand = \"n\"\r\n", Codex::unchanged()},
      {"already there, literal key", "[mcp_servers.'vantor']\n", Codex::unchanged()},
      {"already there, blanks in the header", "[ mcp_servers . vantor ]\n", Codex::unchanged()},
      {"already there, inline", "[mcp_servers]\nvantor = { command = \"n\" }\n", Codex::unchanged()},
      {"already there, dotted keys", "mcp_servers.vantor.command = \"n\"\n", Codex::unchanged()},
      // Files that are not TOML, or that our table cannot be appended to, are left alone.
      {"not TOML", "model = \n", Codex::unreadable()},
      {"not TOML, header inside", "[mcp_servers.vantor]\n[mcp_servers.vantor]\n", Codex::unreadable()},
      {"servers an inline table", "mcp_servers = { x = { command = \"y\" } }\n", Codex::unreadable()},
      {"servers a number", "mcp_servers = 1\n", Codex::unreadable()},
      {"servers an array of tables", "[[mcp_servers]]\nname = \"x\"\n", Codex::unreadable()},
      {"open multi-line string", "a = \"\"\"\nstill open", Codex::unreadable()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Connector::mergeCodexConfig(r.existing, node, script), r.want);
  }
  // A path that is not UTF-8 would make the whole file unreadable for Codex.
  EXPECT_EQ(Connector::mergeCodexConfig(std::nullopt, "/tmp/\xff/node", script), Codex::unreadable());
}

TEST(Connector, CodexMergeReadsBackWithTomllib) {
  // The existing text lacks a final line feed and already holds another server table, so the merge
  // must separate the block correctly and keep both tables.
  const std::string existing = "model = \"o3\"\n[mcp_servers.other]\ncommand = \"x\"";
  for (std::size_t i = 0; i < awkwardPaths.size(); ++i) {
    const std::string& n = awkwardPaths[i];
    const std::string& s = awkwardPaths[(i + 1) % awkwardPaths.size()];
    SCOPED_TRACE(n + " / " + s);
    Connector::CodexResult merged = Connector::mergeCodexConfig(existing, n, s);
    ASSERT_EQ(merged.result, Result::Case::added);
    json doc = parsedBy("tomllib", merged.bytes);
    // Exactly the old settings and our server: a path never adds a table or a key.
    EXPECT_EQ(doc, json({{"model", "o3"},
                         {"mcp_servers",
                          {{"other", {{"command", "x"}}}, {"vantor", {{"command", n}, {"args", {s}}}}}}}));
    // Merging the merged text again must find the server and report unchanged.
    EXPECT_EQ(Connector::mergeCodexConfig(merged.bytes, n, s), Connector::CodexResult::unchanged());
  }
}

TEST(Connector, CommandLines) {
  // shellQuote wraps text in single quotes and writes an inner quote as closing quote, escaped
  // quote, reopening quote; an empty text becomes two quotes. The tool commands quote only the two
  // paths.
  EXPECT_EQ(Connector::shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(Connector::shellQuote(""), "''");
  EXPECT_EQ(Connector::claudeCodeCommand(node, script),
            "claude mcp add -s user vantor -- '/opt/homebrew/bin/node' "
            "'/Applications/Vantor.app/Contents/Resources/vantor-mcp.mjs'");
  EXPECT_EQ(Connector::codexCommand(node, script),
            "codex mcp add vantor -- '/opt/homebrew/bin/node' "
            "'/Applications/Vantor.app/Contents/Resources/vantor-mcp.mjs'");
}

// The shell splits the command into exactly the words meant, whatever the paths hold.
TEST(Connector, CommandLinesRunThroughTheShell) {
  // The tool name is replaced by printf '%s\0', which prints each word the shell produced followed
  // by a NUL. Splitting on NUL then recovers words that hold blanks, quotes or line feeds.
  auto wordsOf = [](std::string command, std::string_view tool) {
    EXPECT_TRUE(command.starts_with(tool));
    command.replace(0, tool.size(), "printf '%s\\0'");
    test::ProcessResult r = test::runProcess({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> words;
    for (std::size_t pos = 0, end; (end = r.out.find('\0', pos)) != std::string::npos; pos = end + 1)
      words.push_back(r.out.substr(pos, end - pos));
    return words;
  };
  for (std::size_t i = 0; i < awkwardPaths.size(); ++i) {
    const std::string& n = awkwardPaths[i];
    const std::string& s = awkwardPaths[(i + 1) % awkwardPaths.size()];
    SCOPED_TRACE(n + " / " + s);
    EXPECT_THAT(wordsOf(Connector::claudeCodeCommand(n, s), "claude"),
                testing::ElementsAre("mcp", "add", "-s", "user", "vantor", "--", n, s));
    EXPECT_THAT(wordsOf(Connector::codexCommand(n, s), "codex"),
                testing::ElementsAre("mcp", "add", "vantor", "--", n, s));
  }
  // Command substitution, backticks, semicolons and variables arrive as literal text, since single
  // quotes stop every expansion.
  EXPECT_THAT(
      wordsOf(Connector::claudeCodeCommand("$(echo no)", "`echo no`;$HOME"), "claude"),
      testing::ElementsAre("mcp", "add", "-s", "user", "vantor", "--", "$(echo no)", "`echo no`;$HOME"));
}

// names lists clients in allCases order whatever order they were given, joined by commas with
// "and" before the last and no comma before "and".
TEST(Connector, Names) {
  EXPECT_EQ(Connector::names({}), "");
  EXPECT_EQ(Connector::names({Client::codex}), "Codex");
  EXPECT_EQ(Connector::names({Client::codex, Client::claudeCode}), "Claude Code and Codex");
  EXPECT_EQ(Connector::names({Client::codex, Client::claudeDesktop, Client::claudeCode}),
            "Claude Code, Claude Desktop and Codex");
}

// findNode returns the first candidate in nodeCandidates order that exists, so /usr/local/bin/node
// wins over /h/.local/bin/node regardless of set order. When none exists it returns nullopt.
TEST(Connector, NodeLookup) {
  EXPECT_THAT(
      Connector::nodeCandidates("/h"),
      testing::ElementsAre("/opt/homebrew/bin/node", "/usr/local/bin/node", "/h/.volta/bin/node",
                           "/usr/bin/node", "/h/.local/bin/node", "/home/linuxbrew/.linuxbrew/bin/node"));
  auto only = [](std::set<std::string> paths) {
    return [paths](const std::string& p) { return paths.contains(p); };
  };
  EXPECT_EQ(Connector::findNode("/h", only({"/usr/bin/node"})), "/usr/bin/node");
  EXPECT_EQ(Connector::findNode("/h", only({"/h/.local/bin/node", "/usr/local/bin/node"})),
            "/usr/local/bin/node");
  EXPECT_EQ(Connector::findNode("/h", only({})), std::nullopt);
}

TEST(Connector, NodeVersionsAndTheLoginShellsPath) {
  // Kept are texts made of an optional v and one to three dot-separated numbers, so labels, empty
  // parts, a lone v, x parts and prerelease suffixes are dropped. Sorting is numeric, so 18 ranks
  // above 9, and with equal leading parts more parts rank first: 20.11.1, then 20.11, then 20.
  EXPECT_EQ(Connector::newestVersionsFirst({"v9.11.2", "latest", "v18.19.0", "20", "20.11.1", "v20.11", "lts-iron",
                                            "1.2.x", "v", "", ".20", "20..1", "v18.19.0-rc"}),
            (std::vector<std::string>{"20.11.1", "v20.11", "20", "v18.19.0", "v9.11.2"}));

  // pathFromLoginShell takes the value after the marker only from a line that begins with it, so
  // start-up output that merely contains the marker is ignored. A marker with an empty value gives
  // an empty text, and no marker gives nullopt.
  struct Row {
    std::string output;
    std::optional<std::string> path;
  } rows[] = {
      {"\nVANTOR-LOGIN-PATH=/usr/bin:/bin\n", "/usr/bin:/bin"},
      // Start-up files print before it, even a line that only resembles it.
      {"Welcome!\nsay VANTOR-LOGIN-PATH=/x\n\nVANTOR-LOGIN-PATH=/a b:/c\n", "/a b:/c"},
      {"VANTOR-LOGIN-PATH=", ""},
      {"PATH=/usr/bin\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(Connector::pathFromLoginShell(row.output), row.path) << row.output;

  // pathFolders splits on colons and keeps only absolute folders in first-seen order, dropping
  // empty, relative and repeated entries. Shell characters stay literal, and an empty PATH gives
  // no folders.
  EXPECT_EQ(Connector::pathFolders("/a:bin::/b c:/a:./x:/d;$(e)/"),
            (std::vector<std::string>{"/a", "/b c", "/d;$(e)/"}));
  EXPECT_EQ(Connector::pathFolders(""), std::vector<std::string>{});
}

TEST(Connector, LinuxPaths) {
  // desktopConfigPath appends the client's folder and file name to the config home. scriptPath
  // goes from the program's folder up one level to share, collapsing a doubled slash.
  EXPECT_EQ(Connector::desktopConfigPath("/h/.config"), "/h/.config/Claude/claude_desktop_config.json");
  EXPECT_EQ(Connector::scriptPath("/usr/bin/vantor"), "/usr/share/vantor/vantor-mcp.mjs");
  EXPECT_EQ(Connector::scriptPath("/home/u/.local/bin/vantor"), "/home/u/.local/share/vantor/vantor-mcp.mjs");
  EXPECT_EQ(Connector::scriptPath("/opt/v/bin//vantor"), "/opt/v/share/vantor/vantor-mcp.mjs");
  // Beside the program first (a build tree), then the installed place; a path only when it exists.
  struct Row {
    std::set<std::string> onDisk;
    std::optional<std::string> want;
  } rows[] = {
      {{"/b/Sources/vantor-mcp.mjs", "/b/share/vantor/vantor-mcp.mjs"}, "/b/Sources/vantor-mcp.mjs"},
      {{"/b/share/vantor/vantor-mcp.mjs"}, "/b/share/vantor/vantor-mcp.mjs"},
      {{"/usr/share/vantor/vantor-mcp.mjs"}, std::nullopt},
      {{}, std::nullopt},
  };
  // findScript asks only the two places derived from the program path, so a script under
  // /usr/share is not found for a program in /b/Sources.
  for (const Row& r : rows)
    EXPECT_EQ(Connector::findScript("/b/Sources/vantor", [&](const std::string& p) { return r.onDisk.contains(p); }),
              r.want);
}

}  // namespace
}  // namespace orvane
