#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. Safe to run again:
# packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libquazip1-qt5-dev zlib1g-dev libssl-dev
  unzip zip sudo util-linux procps python3 openssl xvfb xauth xdotool x11-utils libx11-dev imagemagick
  fonts-dejavu-core nginx-light curl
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
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
