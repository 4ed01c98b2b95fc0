#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. Safe to run again:
# packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libquazip1-qt5-dev zlib1g-dev libssl-dev
  unzip zip sudo util-linux procps python3 openssl xvfb xauth xdotool x11-utils libx11-dev imagemagick
  fonts-dejavu-core nginx-light curl
  udev desktop-file-utils
  fonts-wqy-microhei  # Chinese, Japanese and Korean glyphs, the smallest font that has all three
  g++-mingw-w64-x86-64-posix wine64 xz-utils  # xz-utils: the Qt-for-Windows archive
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test packages are installed."
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
# udev comes from the same source package as systemd: take the version that matches the
# installed systemd where the archive has it, so that installing udev does not upgrade systemd.
systemd_version=$(dpkg-query -W -f='${Version}' systemd 2>/dev/null || true)
if [ -n "$systemd_version" ] && apt-cache madison udev | grep -qF " $systemd_version "; then
  for i in "${!missing[@]}"; do
    [ "${missing[$i]}" = udev ] && missing[$i]="udev=$systemd_version"
  done
fi
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
