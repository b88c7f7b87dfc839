#!/usr/bin/env bash
# Installs what is missing, builds Vantor, installs it under ~/.local and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default -DVANTOR_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX="$HOME/.local" >/dev/null
# Only the program: the tests and benchmarks are for scripts/test.sh.
cmake --build --preset default --target vantor -j "$(nproc)"
cmake --install build/default >/dev/null
# GNOME: Vantor's shell extension is turned on for the user. A running GNOME Shell on Wayland
# loads a newly installed extension only at the next login; Vantor says so until then.
uuid=vantor-shell@vantor.com
if command -v gnome-shell >/dev/null 2>&1 && gsettings list-keys org.gnome.shell >/dev/null 2>&1; then
  enabled=$(gsettings get org.gnome.shell enabled-extensions)
  case $enabled in
    *"'$uuid'"*) ;;
    "@as []"|"[]") gsettings set org.gnome.shell enabled-extensions "['$uuid']" ;;
    *) gsettings set org.gnome.shell enabled-extensions "${enabled%]}, '$uuid']" ;;
  esac
  gnome-extensions enable "$uuid" >/dev/null 2>&1 || true
fi
exec "$HOME/.local/bin/vantor"
