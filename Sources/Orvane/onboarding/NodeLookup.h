#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

// Where to look for Node.js, as the user has it installed: the usual places, then where version
// managers put it under the home, then the login shell's PATH (a program started at login has a
// shorter PATH than a terminal).
struct NodeSearch {
  std::string home;
  std::string dataHome;  // $XDG_DATA_HOME or its default
  std::string shell;     // the login shell; empty: no shell is asked
  std::chrono::milliseconds shellTimeout{3000};
  // Whether a path names an executable file.
  std::function<bool(const std::string&)> isExecutable;

  // This user's.
  static NodeSearch forUser();
};

// The absolute path of the first Node.js found, in the order above; none when there is none.
std::optional<std::string> findNode(const NodeSearch& search);

}  // namespace orvane
