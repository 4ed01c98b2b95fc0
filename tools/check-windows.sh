#!/usr/bin/env bash
# Compiles, syntax only, every source that a Windows build of the installer compiles, with the
# mingw-w64 cross-compiler against the Qt 5, QuaZip and OpenSSL headers of this machine (only
# the syntax and the Windows headers are checked, not Qt's Windows configuration), and the
# Windows resource script with its manifest. Fails on any error or warning. Then links the
# check of the Windows calls (tests/tst_winapi_calls.cpp) for Windows and runs it under Wine.
#
# Usage: bash tools/check-windows.sh [source ...]   (given sources: their syntax only)
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
for tool in "$cxx" "$windres" cmake; do
  command -v "$tool" >/dev/null || { echo "check-windows: $tool is missing (bash tools/install-deps.sh)" >&2; exit 2; }
done

qt=$(find /usr/include -maxdepth 2 -type d -name qt5 -path '*/qt5' | head -n 1)
quazip=$(find /usr/include -maxdepth 1 -type d -name 'QuaZip-Qt5-*' | sort -V | tail -n 1)
[ -n "$qt" ] && [ -f "$qt/QtCore/QString" ] || { echo "check-windows: Qt 5 headers not found" >&2; exit 2; }
[ -n "$quazip" ] || { echo "check-windows: QuaZip headers not found" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only the headers of the libraries, never the rest of /usr/include: a POSIX header must not be
# found by accident. OpenSSL's configuration headers live in the multiarch folder.
mkdir -p "$work/include/openssl"
ln -s /usr/include/openssl/* "$work/include/openssl/"
for f in /usr/include/*-linux-gnu/openssl/*; do
  [ -e "$f" ] && ln -sf "$f" "$work/include/openssl/"
done
ln -s /usr/include/zlib.h /usr/include/zconf.h "$work/include/"

if [ $# -gt 0 ]; then
  sources=("$@")
else
  cmake -DSETUP_PLATFORM=Windows -DSETUP_HOST_WINDOWS=ON -DSETUP_LIST_OUTPUT="$work/sources.txt" \
    -P cmake/SetupSources.cmake
  mapfile -t sources < "$work/sources.txt"
fi

flags=(
  -std=c++17 -fsyntax-only -D_WIN32 -DUNICODE -D_UNICODE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-qual -Woverloaded-virtual -Werror
  -DQT_NO_CAST_FROM_BYTEARRAY -DQT_DEPRECATED_WARNINGS -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII
  -DSETUP_PLATFORM_Windows=1 -DSETUP_DEFAULT_BASE_URL='"http://127.0.0.1/"' -DSETUP_DEFAULT_PUBLIC_KEY='""' -DSETUP_VERSION='"0"'
  -I.
  -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets" -isystem "$qt/QtNetwork"
  -isystem "$quazip" -isystem "$work/include"
)

failed=0
for source in "${sources[@]}"; do
  if "$cxx" "${flags[@]}" "$source"; then
    echo "ok      $source"
  else
    echo "FAILED  $source"
    failed=$((failed + 1))
  fi
done

if "$windres" resources/setup.rc -O coff -o "$work/setup_rc.o"; then
  echo "ok      resources/setup.rc"
else
  echo "FAILED  resources/setup.rc"
  failed=$((failed + 1))
fi

if [ "$failed" -ne 0 ]; then
  echo "check-windows: $failed file(s) do not compile for Windows" >&2
  exit 1
fi
echo "check-windows: ${#sources[@]} sources and the resource script compile for Windows"

# The Windows calls the manager makes, linked for Windows and run under Wine in a throw-away
# prefix: the answers must be those that the emulation gives (tests/tst_winapi_calls.cpp runs
# the same checks against the emulation).
[ $# -eq 0 ] || exit 0
wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
if [ -z "$wine" ]; then
  echo "check-windows: wine64 is missing, the Windows calls were not run (bash tools/install-deps.sh)" >&2
  exit 1
fi
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -static -o "$work/winapi_calls.exe" \
  tests/tst_winapi_calls.cpp -lshell32
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo true)
status=0
timeout 300 "$wine" "$work/winapi_calls.exe" > "$work/wine.out" 2> "$work/wine.err" || status=$?
"$wineserver" -k 2>/dev/null || true
cat "$work/wine.out"
if [ "$status" -ne 0 ]; then
  cat "$work/wine.err" >&2
  echo "check-windows: the Windows calls under Wine failed (exit $status)" >&2
  exit 1
fi
echo "check-windows: the Windows calls give the emulation's answers under Wine"
