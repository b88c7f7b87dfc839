#pragma once
// What this test program sent to the system log, kept in memory: the program's syslog entry
// points are replaced by ones that record the text.
#include <string>
#include <vector>

namespace orvane::test {

// The lines logged since the last call of clearLog().
std::vector<std::string> loggedLines();
void clearLog();

}  // namespace orvane::test
