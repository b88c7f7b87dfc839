#!/usr/bin/env bash
# Installs what Vantor needs to build, run and test on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libicu-dev nlohmann-json3-dev libtomlplusplus-dev libical-dev qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev libxcb-xinput-dev libxcb-shape0-dev
  libecal2.0-dev libedataserver1.2-dev evolution-data-server
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  tzdata fonts-dejavu-core
  xvfb openbox xdotool x11-utils dbus-daemon dbus-bin curl python3 clang libclang-rt-14-dev
  mutter kwin-wayland xwayland qt6-wayland python3-gi gnome-shell iproute2
  trayer libglib2.0-bin gir1.2-dbusmenu-gtk3-0.4
  desktop-file-utils appstream gir1.2-gdkpixbuf-2.0 librsvg2-common
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
