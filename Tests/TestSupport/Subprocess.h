#pragma once
// Runs real peers (python3's parsers, /bin/sh) from the core tests.
#include <string>
#include <vector>

namespace orvane::test {

struct ProcessResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
};

// The system's python3 (fast to start), else the one on PATH.
std::string python();

// Runs `argv` (argv[0] looked up on PATH) with `input` on its standard input.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace orvane::test
