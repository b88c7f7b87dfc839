/*
 * Looks for a Node.js executable in a fixed order and returns the first path that the injected
 * isExecutable check accepts. Connector supplies the candidate locations and the version ordering.
 * This code walks them, lists version folders on disk and, as a last resort, asks the login shell
 * for its PATH.
 */
#include "Orvane/onboarding/NodeLookup.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "OrvaneCore/services/Connector.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/LoginShell.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The names of the folders in `folder`; none when it cannot be read.
std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Any error from opening, stepping or the is_directory check sets ec and quietly ends the
  // listing with whatever was already found.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  return names;
}

}  // namespace

NodeSearch NodeSearch::forUser() {
  // The login shell gets at most three seconds to report its PATH.
  return {platform::homeFolder().string(), platform::dataHome().string(), platform::loginShell(),
          std::chrono::milliseconds(3000), platform::isExecutableFile};
}

std::optional<std::string> findNode(const NodeSearch& search) {
  if (auto found = Connector::findNode(search.home, search.isExecutable)) return found;
  for (const std::string& path : Connector::nodeDefaultCandidates(search.dataHome))
    if (search.isExecutable(path)) return path;
  // The newest version each manager holds.
  for (const Connector::NodeVersions& versions : Connector::nodeVersionFolders(search.home, search.dataHome))
    for (const std::string& version : Connector::newestVersionsFirst(folderNames(versions.folder))) {
      const std::string path = versions.folder + "/" + version + "/" + versions.program;
      if (search.isExecutable(path)) return path;
    }
  // An empty shell skips the shell step, so no process is started.
  if (search.shell.empty()) return std::nullopt;
  const std::optional<std::string> path = platform::loginShellPath(search.shell, search.home, search.shellTimeout);
  if (!path) return std::nullopt;
  // The shell's PATH folders are tried in their own order, and the first one holding an executable
  // node wins.
  for (const std::string& folder : Connector::pathFolders(*path))
    if (search.isExecutable(folder + "/node")) return folder + "/node";
  return std::nullopt;
}

}  // namespace orvane
