#!/usr/bin/env bash
# Installs what is missing, builds Vantor, installs it under ~/.local and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default -DVANTOR_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX="$HOME/.local" >/dev/null
# Only the program: the tests and benchmarks are for scripts/test.sh.
cmake --build --preset default --target vantor -j "$(nproc)"
cmake --install build/default >/dev/null
exec "$HOME/.local/bin/vantor"
