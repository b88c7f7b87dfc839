#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# The core alone, with Qt out of reach, so it cannot grow a dependency on it.
cmake --preset core-only >/dev/null
cmake --build --preset core-only -j "$jobs"
ctest --preset core-only -j "$jobs"

# Everything, warnings as errors and hardening checks on.
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
if [ -f Tests/node/package.json ]; then
  (cd Tests/node && npm ci --no-audit --no-fund --silent)
fi
ctest --preset ci -j "$jobs"
