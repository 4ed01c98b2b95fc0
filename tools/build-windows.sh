#!/usr/bin/env bash
# Links the Windows program, setup_win_<brand>.exe, with Debian's mingw-w64 against a
# Qt-for-Windows prefix, and gathers beside it the DLLs it needs and nothing else.
#
#   bash tools/build-windows.sh
#
# The prefix comes from an archive made by tools/build-windows-toolchain.sh (or the same one
# shared with the project): SETUP_WIN_TOOLCHAIN names it; otherwise the first of
# ../shared/toolchains/winqt-*.tar.xz beside the clone and the project's own cache
# (${XDG_CACHE_HOME:-~/.cache}/lumivex-setup/) is taken. It is unpacked once into the build
# folder (again when the archive changes).
#
# Settings (environment):
#   SETUP_WIN_BUILD_DIR  build folder, relative to the clone or absolute (default: build-win)
#   SETUP_WIN_TOOLCHAIN  the toolchain archive
#   SETUP_BRAND          brand of the executable (default: lumivex)
#
# Result: <build>/setup/setup_win_<brand>.exe with its DLLs, platforms/ and styles/ beside it.
# Fails when the program imports a zip library function (unz*, zip*) that a QuaZip DLL does not
# export, or when a DLL it needs is not found.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BUILD=${SETUP_WIN_BUILD_DIR:-build-win}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
BRAND=${SETUP_BRAND:-lumivex}
HOST=x86_64-w64-mingw32
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/lumivex-setup

die() { printf 'build-windows: %s\n' "$*" >&2; exit 1; }
say() { printf '==> %s\n' "$*"; }

for tool in "$HOST-g++-posix" "$HOST-windres" "$HOST-objdump" cmake ninja xz; do
  command -v "$tool" >/dev/null || die "$tool is missing (bash tools/install-deps.sh)"
done
# This machine's library and header search paths are for Linux; the cross compiler would take
# them too.
unset LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH

archive=${SETUP_WIN_TOOLCHAIN:-}
if [ -z "$archive" ]; then
  for candidate in "$ROOT"/../shared/toolchains/winqt-*.tar.xz "$CACHE"/winqt-*.tar.xz; do
    [ -f "$candidate" ] && { archive=$candidate; break; }
  done
fi
[ -n "$archive" ] && [ -f "$archive" ] ||
  die "no Qt-for-Windows toolchain archive: set SETUP_WIN_TOOLCHAIN, put one in ../shared/toolchains/ or make one with tools/build-windows-toolchain.sh (into $CACHE)"

# The prefix, unpacked once per archive.
mkdir -p "$BUILD"
prefix=$BUILD/winqt
stamp=$BUILD/winqt.stamp
identity="$(cd "$(dirname "$archive")" && pwd -P)/$(basename "$archive") $(stat -c '%s %Y' "$archive")"
if [ ! -d "$prefix/lib/cmake/Qt5" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$identity" ]; then
  say "unpacking $archive"
  rm -rf "$prefix" "$BUILD/winqt.part"
  mkdir -p "$BUILD/winqt.part"
  tar -C "$BUILD/winqt.part" -xJf "$archive"
  [ -d "$BUILD/winqt.part/winqt/lib/cmake/Qt5" ] || die "$archive holds no winqt/ prefix with Qt 5"
  mv "$BUILD/winqt.part/winqt" "$prefix"
  rmdir "$BUILD/winqt.part"
  printf '%s\n' "$identity" > "$stamp"
fi

say "configuring $BUILD/program"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths below the clone count as relative: another clone (a CI checkout) finds the objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
fi
cmake -S "$ROOT" -B "$BUILD/program" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DSETUP_WIN_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DSETUP_PLATFORM=Windows -DSETUP_BUILD_TESTS=OFF \
  -DSETUP_BRAND="$BRAND" "${launcher[@]}" > "$BUILD/configure.log" ||
  { cat "$BUILD/configure.log" >&2; die "configuring failed"; }

say "linking setup_win_$BRAND.exe"
cmake --build "$BUILD/program" --target setup
exe=$BUILD/program/setup_win_$BRAND.exe
[ -f "$exe" ] || die "$exe was not made"

# The program's imports from its libraries: a stock QuaZip DLL exports QuaZip's classes only,
# so everything taken from it must be a C++ name (the zip functions underneath, unz* and zip*,
# are C names).
imports() { "$HOST-objdump" -p "$1" | sed -n 's/^\tDLL Name: //p'; }
zip_functions=$("$HOST-objdump" -p "$exe" |
  awk '/DLL Name:/ { dll = $3; next } dll ~ /quazip/ && /^\t[0-9a-f]+\t/ && $3 !~ /^_Z/ { print $3 }')
[ -z "$zip_functions" ] || die "the program imports from QuaZip what a QuaZip DLL does not export: $(echo $zip_functions)"
say "the program imports QuaZip's classes only (no unz* or zip* function)"
grep -aq requireAdministrator "$exe" || die "the program carries no manifest (resources/setup.manifest)"

# The folder to ship: the program, the plugins Qt loads, and every DLL these import that is not
# part of Windows, found in the prefix or the mingw-w64 runtime.
say "gathering the DLLs into $BUILD/setup"
out=$BUILD/setup
rm -rf "$out"
mkdir -p "$out/platforms" "$out/styles"
cp "$exe" "$out/"
cp "$prefix/plugins/platforms/qwindows.dll" "$out/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$out/styles/"
gcc_runtime=$(dirname "$("$HOST-g++-posix" -print-libgcc-file-name)")
search=("$prefix/bin" "$gcc_runtime" "/usr/$HOST/lib")
find_dll() {
  local dir
  for dir in "${search[@]}"; do
    [ -f "$dir/$1" ] && { printf '%s\n' "$dir/$1"; return 0; }
  done
  return 1
}
queue=("$out/$(basename "$exe")" "$out/platforms/qwindows.dll" "$out/styles/qwindowsvistastyle.dll")
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    [ -n "$dll" ] && [ ! -f "$out/$dll" ] || continue
    if path=$(find_dll "$dll"); then
      cp "$path" "$out/$dll"
      queue+=("$out/$dll")
    else
      # Windows' own DLLs (KERNEL32, USER32, msvcrt, api-ms-win-*, ...) are not shipped.
      case "${dll,,}" in
        api-ms-win-*|ext-ms-*) ;;
        *) lower=${dll,,}
           [ -f "/usr/$HOST/lib/lib${lower%.dll}.a" ] ||
             die "$dll (needed by $(basename "$file")) is neither in the toolchain nor part of Windows" ;;
      esac
    fi
  done < <(imports "$file")
done
size=$(du -sh "$out" | cut -f1)
say "done: $out/$(basename "$exe") and $(find "$out" -name '*.dll' | wc -l) DLLs ($size)"
