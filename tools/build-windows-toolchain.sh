#!/usr/bin/env bash
# Builds the Qt-for-Windows prefix that tools/build-windows.sh links the Windows program against
# (x86_64, mingw-w64, POSIX threads), on Debian 12, from Debian's own source packages only:
#   OpenSSL 3.0 (DLLs), zlib (DLL, for QuaZip), Qt base 5.15.8 (Core Gui Widgets Network Test
#   + qwindows platform plugin + windows vista style), QuaZip 1.4 (a stock DLL: it exports
#   QuaZip's classes only); then an archive of it, winqt-5.15.8-mingw64-debian12.tar.xz, in
#   ${XDG_CACHE_HOME:-~/.cache}/lumivex-setup/, where tools/build-windows.sh finds it.
#
# It takes about 80 minutes on a 2-core machine (Qt base is most of it) and about 6 GB of disk.
# The first step installs Debian packages and adds a deb-src entry for Debian's archive to apt
# (through sudo when not root).
#
# Idempotent: every step leaves a stamp in $WORK/stamps and is skipped when the stamp exists
# (remove a stamp, or pass FORCE=1, to redo it). Each step logs to $WORK/logs/<step>.log and its
# wall time to $WORK/logs/times.txt. Everything heavy runs under nice -n 19 with make -j2.
#
# Usage: bash build-winqt.sh [step ...]
#   steps: apt sources openssl zlib qt-configure qt-build qt-install quazip tarball (default: all)
set -euo pipefail

CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/lumivex-setup
WORK=${WORK:-$CACHE/winqt-work}
PREFIX=${PREFIX:-$WORK/winqt}
SRC=$WORK/srcpkgs
BUILD=$WORK/build
LOGS=$WORK/logs
STAMPS=$WORK/stamps
JOBS=${JOBS:-2}
NICE=(nice -n 19)
HOST=x86_64-w64-mingw32
QT_DSC=qtbase-opensource-src_5.15.8+dfsg-11+deb12u3.dsc
QT_SRC=$SRC/qtbase-opensource-src-5.15.8+dfsg
# bookworm-security's source files for openssl 3.0.22 and zlib +deb12u1 answered 404 here; the
# versions of bookworm main are used.
OPENSSL_VER=3.0.20-1~deb12u2
ZLIB_VER=1:1.2.13.dfsg-1
QUAZIP_VER=1.4-1
mkdir -p "$SRC" "$BUILD" "$LOGS" "$STAMPS" "$CACHE"
# The machine's environment has LIBRARY_PATH (Linux stub libraries); gcc would hand it to the
# cross linker too.
unset LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH

log() { echo "[$(date +%T)] $*" | tee -a "$LOGS/build-winqt.log"; }

# run_step NAME FUNCTION: runs FUNCTION once, logging output and wall time.
run_step() {
  local name=$1 fn=$2
  if [ -e "$STAMPS/$name" ] && [ -z "${FORCE:-}" ]; then
    log "skip $name (stamp $STAMPS/$name)"
    return 0
  fi
  log "start $name (log $LOGS/$name.log)"
  local t0 t1 rc=0
  t0=$(date +%s)
  # In the background and waited for: set -e stays in force inside the step (it would not in
  # a "fn || rc=$?" context).
  "$fn" > "$LOGS/$name.log" 2>&1 &
  wait $! || rc=$?
  t1=$(date +%s)
  echo "$name $((t1 - t0)) s rc=$rc $(date -Is)" >> "$LOGS/times.txt"
  if [ "$rc" -ne 0 ]; then
    log "FAILED $name after $((t1 - t0)) s (rc $rc); tail of $LOGS/$name.log:"
    tail -n 30 "$LOGS/$name.log" | tee -a "$LOGS/build-winqt.log"
    exit "$rc"
  fi
  touch "$STAMPS/$name"
  log "done $name in $((t1 - t0)) s"
}

AS_ROOT=()
[ "$(id -u)" -eq 0 ] || AS_ROOT=(sudo)

step_apt() {
  # deb-src for this machine only: a copy of the binary sources with Types: deb-src.
  if [ ! -e /etc/apt/sources.list.d/debian-src.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${AS_ROOT[@]}" tee /etc/apt/sources.list.d/debian-src.sources > /dev/null
  fi
  "${AS_ROOT[@]}" apt-get update
  "${AS_ROOT[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev xz-utils perl python3 build-essential
  # OpenSSL's and Qt's builds call the plain compiler names: they are pointed at the
  # POSIX-threads flavour (std::thread, std::mutex), the one the program is linked with.
  "${AS_ROOT[@]}" update-alternatives --set $HOST-gcc /usr/bin/$HOST-gcc-posix
  "${AS_ROOT[@]}" update-alternatives --set $HOST-g++ /usr/bin/$HOST-g++-posix
  $HOST-g++ --version
}

step_sources() {
  cd "$SRC"
  apt-get source --download-only "qtbase-opensource-src=5.15.8+dfsg-11+deb12u3" \
    "openssl=$OPENSSL_VER" "zlib=$ZLIB_VER" "libquazip1-qt5=$QUAZIP_VER"
  # Qt with Debian's patches (its CVE fixes); the others as upstream released them.
  rm -rf "$QT_SRC" openssl-3.0.20 zlib-1.2.13.dfsg libquazip1-qt5-1.4
  dpkg-source -x "$QT_DSC"
  dpkg-source -x --skip-debianization "openssl_${OPENSSL_VER}.dsc"
  dpkg-source -x --skip-debianization "zlib_${ZLIB_VER#1:}.dsc"
  dpkg-source -x --skip-debianization "libquazip1-qt5_${QUAZIP_VER}.dsc"
}

step_openssl() {
  # An interrupted build resumes in its configured tree.
  if [ ! -f "$BUILD/openssl/Makefile" ]; then
    rm -rf "$BUILD/openssl" && cp -a "$SRC/openssl-3.0.20" "$BUILD/openssl" && cd "$BUILD/openssl"
    # --libdir=lib: the mingw64 target installs to lib64 otherwise.
    ./Configure mingw64 --cross-compile-prefix=$HOST- shared no-tests \
      --prefix="$PREFIX" --libdir=lib --openssldir="$PREFIX/ssl"
  fi
  cd "$BUILD/openssl"
  # The two libraries only (libcrypto-3-x64.dll, libssl-3-x64.dll and their import libraries,
  # headers, pkg-config files): no openssl.exe, engines or legacy provider.
  "${NICE[@]}" make -j"$JOBS" build_libs
  "${NICE[@]}" make install_dev
}

step_zlib() {
  # QuaZip needs a zlib of its own (Qt's bundled one is internal to Qt5Core). Debian's +dfsg
  # tarball has no win32/ folder (no win32/Makefile.gcc): zlib's CMake build is used.
  rm -rf "$BUILD/zlib" "$BUILD/zlib-build" && cp -a "$SRC/zlib-1.2.13.dfsg" "$BUILD/zlib"
  # Its CMake build for MinGW compiles win32/zlib1.rc (a version resource), which the +dfsg
  # tarball lacks: a short one of our own takes its place.
  mkdir -p "$BUILD/zlib/win32" && write_zlib_rc > "$BUILD/zlib/win32/zlib1.rc"
  "${NICE[@]}" cmake -G Ninja -S "$BUILD/zlib" -B "$BUILD/zlib-build" \
    -DCMAKE_TOOLCHAIN_FILE="$WORK/mingw-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX"
  "${NICE[@]}" ninja -C "$BUILD/zlib-build" -j"$JOBS" zlib zlibstatic
  # install without the example programs
  "${NICE[@]}" ninja -C "$BUILD/zlib-build" -j"$JOBS" install
}

# Qt's configure flags, and why each one is there.
QT_FLAGS=(
  -xplatform win32-g++ -device-option CROSS_COMPILE=$HOST-
  -prefix "$PREFIX" -release -shared -opensource -confirm-license
  -nomake examples -nomake tests
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz
  -no-dbus -no-icu
  -openssl-linked
  # No OpenGL: the program draws with QWidget's raster engine only; leaving out Qt OpenGL,
  # Gui's OpenGL layer and the GL contexts of the windows plugin saves build time (the machine
  # is shared and busy). -opengl desktop would be the choice for a program that needs GL.
  -no-opengl
  # Windows renders fonts with DirectWrite/GDI; Qt's FreeType engine is optional there.
  -no-freetype
  # The program ships PNG images only.
  -no-libjpeg
  # Debian's +dfsg tarball has no src/3rdparty/wintab (non-free wintab.h): no tablet support.
  -no-feature-tabletevent
  # Debian's +dfsg tarball has no src/3rdparty/sqlite; Qt SQL is not used by the program.
  -no-feature-sql
  # Modules the program does not use, left out to save build time.
  -no-feature-concurrent -no-feature-xml -no-feature-printer
  # Second platform plugin (Direct2D), not needed: the default windows plugin is built.
  -no-direct2d
  -no-feature-vulkan
)

step_qt_configure() {
  rm -rf "$BUILD/qt" && mkdir -p "$BUILD/qt" && cd "$BUILD/qt"
  "${NICE[@]}" "$QT_SRC/configure" "${QT_FLAGS[@]}" \
    OPENSSL_INCDIR="$PREFIX/include" OPENSSL_LIBDIR="$PREFIX/lib" \
    OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lcrypt32 -lgdi32 -ladvapi32 -luser32"
  cp config.summary "$LOGS/qt-config.summary"
}

step_qt_build() {
  cd "$BUILD/qt"
  "${NICE[@]}" make -j"$JOBS"
}

step_qt_install() {
  cd "$BUILD/qt"
  "${NICE[@]}" make -j"$JOBS" install
}

step_quazip() {
  rm -rf "$BUILD/quazip" && mkdir -p "$BUILD/quazip" && cd "$BUILD/quazip"
  "${NICE[@]}" cmake -G Ninja "$SRC/libquazip1-qt5-1.4" \
    -DCMAKE_TOOLCHAIN_FILE="$WORK/mingw-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DQUAZIP_QT_MAJOR_VERSION=5 \
    -DQUAZIP_FETCH_LIBS=OFF -DQUAZIP_BZIP2=OFF -DBUILD_SHARED_LIBS=ON \
    -DZLIB_ROOT="$PREFIX"
  # A stock DLL: it exports QuaZip's classes, not the zip functions underneath, and the
  # program needs no more.
  "${NICE[@]}" ninja -j"$JOBS"
  ninja install
}

step_tarball() {
  du -sh "$PREFIX" | tee "$LOGS/prefix-size.txt"
  du -s --apparent-size -B1M "$PREFIX" | tee -a "$LOGS/prefix-size.txt"
  # build-windows.sh expects one top folder named winqt/.
  [ "$(basename "$PREFIX")" = winqt ] || { echo "PREFIX must end in /winqt" >&2; return 1; }
  "${NICE[@]}" tar -C "$(dirname "$PREFIX")" -cJf "$CACHE/$ARCHIVE.part" winqt
  mv "$CACHE/$ARCHIVE.part" "$CACHE/$ARCHIVE"
  ls -l "$CACHE/$ARCHIVE" | tee -a "$LOGS/prefix-size.txt"
}

ARCHIVE=winqt-5.15.8-mingw64-debian12.tar.xz

# A version resource for zlib's DLL. Debian's +dfsg zlib source has no win32/ folder, whose
# zlib1.rc zlib's CMake build compiles for MinGW; this short one takes its place.
write_zlib_rc() {
  cat <<'RC'
#include <winver.h>
1 VERSIONINFO
FILEVERSION 1,2,13,0
PRODUCTVERSION 1,2,13,0
FILEOS VOS__WINDOWS32
FILETYPE VFT_DLL
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904E4"
    BEGIN
      VALUE "FileDescription", "zlib data compression library\0"
      VALUE "FileVersion", "1.2.13\0"
      VALUE "ProductName", "zlib\0"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x0409, 1252
  END
END
RC
}

write_toolchain() {
  cat > "$WORK/mingw-toolchain.cmake" <<EOF
# CMake toolchain file: Windows x86_64 with Debian's mingw-w64 (POSIX threads), against $PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   $HOST-gcc-posix)
set(CMAKE_CXX_COMPILER $HOST-g++-posix)
set(CMAKE_RC_COMPILER  $HOST-windres)
set(CMAKE_FIND_ROOT_PATH $PREFIX /usr/$HOST)
set(CMAKE_PREFIX_PATH $PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt's host tools (moc, rcc, uic) are Linux programs in $PREFIX/bin.
EOF
}

write_toolchain
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(apt sources openssl zlib qt-configure qt-build qt-install quazip tarball)
for s in "${steps[@]}"; do
  run_step "$s" "step_${s//-/_}"
done
log "all requested steps done: ${steps[*]}"
