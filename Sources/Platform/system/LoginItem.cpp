#include "Platform/system/LoginItem.h"

#include <cerrno>
#include <system_error>

#include "OrvaneCore/text/Text.h"
#include "Platform/system/AtomicFile.h"

namespace fs = std::filesystem;

namespace orvane::platform {

LoginItem::LoginItem(fs::path entry, fs::path executable)
    : entry_(std::move(entry)), executable_(std::move(executable)) {}

LoginItem LoginItem::mainApp() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return LoginItem(configHome() / "autostart" / "vantor.desktop", error ? fs::path("vantor") : self);
}

namespace {

// Whether the [Desktop Entry] group says Hidden=true, which makes the desktop treat the
// entry as deleted.
bool hidden(const std::string& text) {
  bool inEntry = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Text::trimmed(std::string_view(text).substr(at, end - at), Text::Spaces::lineSpaces);
    at = end + 1;
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (Text::trimmed(line.substr(0, eq), Text::Spaces::lineSpaces) == "Hidden" &&
        Text::trimmed(line.substr(eq + 1), Text::Spaces::lineSpaces) == "true") return true;
  }
  return false;
}

}  // namespace

LoginItem::Status LoginItem::status() const {
  std::error_code error;
  if (!fs::is_regular_file(entry_, error)) return Status::notRegistered;
  Expected<std::string> text = readFile(entry_, 1u << 20);
  return text && !hidden(*text) ? Status::enabled : Status::notRegistered;
}

std::string LoginItem::execValue(std::string_view path) {
  // First the argument's own quoting: the whole path in double quotes, with the characters
  // " ` $ and backslash escaped by a backslash, and a literal % doubled.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  // Then the escapes of every string value in the file, which undo first when read.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

Expected<void> LoginItem::registerItem() const {
  std::error_code made;
  fs::create_directories(entry_.parent_path(), made);
  if (made) return Failure::system(made.value(), "cannot create " + entry_.parent_path().string());
  // A literal % is written %% as the rules say; but GLib checks that the program named first in
  // Exec exists before it expands %%, and so refuses such an entry. `env` is named first then,
  // and runs the program once the launcher has made the %% a %.
  std::string path = executable_.string();
  std::string exec = (path.find('%') != std::string::npos ? "env " : "") + execValue(path);
  std::string text = "[Desktop Entry]\nType=Application\nName=Vantor\nIcon=" + std::string(iconName) +
                     "\nExec=" + exec + "\n";
  return writeFileAtomically(entry_, text);
}

Expected<void> LoginItem::unregisterItem() const {
  std::error_code error;
  if (!fs::remove(entry_, error) && error)
    return Failure::system(error.value(), "Could not remove " + entry_.string());
  return {};
}

}  // namespace orvane::platform
