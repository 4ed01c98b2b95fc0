#!/usr/bin/env bash
# Runs the linked Windows program (tools/build-windows.sh) under Wine, headless, against a signed
# demo download tree served on 127.0.0.1, and checks what it leaves in the Wine prefix:
#
#   1. the window: a typical installation through the real wizard (xdotool on a private Xvfb,
#      a screenshot of every page);
#   2. the command line: --install --yes of another selection, --list --json, --uninstall --yes;
#   3. after each: the installation folder's files, the registry values (reg query, 64- and
#      32-bit views), the desktop shortcuts and their targets, that the driver installers ran (a
#      stand-in of ours records each run), Versions.ini, the log, the result line; after the
#      removal, what the removal leaves.
#
#   bash tools/check-windows-wine.sh
#
# Settings (environment): SETUP_WIN_BUILD_DIR as for tools/build-windows.sh (default build-win).
# Everything happens in <build>/wine-check/ (its own WINEPREFIX and HOME, made afresh); the
# screenshots and the program's output stay there. Nothing outside that folder is touched.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BUILD=${SETUP_WIN_BUILD_DIR:-build-win}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
BRAND=lumivex
SETUP=$BUILD/setup
EXE=$SETUP/setup_win_$BRAND.exe
OUT=$BUILD/wine-check
PYTHON=python3
HOST=x86_64-w64-mingw32

say() { printf '\n==> %s\n' "$*"; }
note() { printf '    %s\n' "$*"; }
die() { printf '\ncheck-windows-wine: %s\n' "$*" >&2; exit 1; }
failures=0
check() { # <description> <command...>: one check, its result on a line
  local what=$1
  shift
  if "$@"; then
    note "ok      $what"
  else
    note "FAILED  $what"
    failures=$((failures + 1))
  fi
}

[ -f "$EXE" ] || die "$EXE is missing: run tools/build-windows.sh first"
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || [ ! -x /usr/lib/wine/wine64 ] || WINE=/usr/lib/wine/wine64
[ -n "$WINE" ] || die "wine64 is missing (bash tools/install-deps.sh)"
WINESERVER=$(dirname "$WINE")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || true)
for tool in Xvfb xdotool import convert identify "$PYTHON" openssl "$HOST-gcc-posix"; do
  command -v "$tool" >/dev/null || die "$tool is missing (bash tools/install-deps.sh)"
done

rm -rf "$OUT"
mkdir -p "$OUT/shots" "$OUT/home" "$OUT/scratch"
export WINEPREFIX=$OUT/prefix WINEDEBUG=-all HOME=$OUT/home
# No Mono or Gecko download prompts: the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DESKTOP_DIR WAYLAND_DISPLAY
drive_c=$WINEPREFIX/drive_c

server_pid="" xvfb_pid="" program_pid=""
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$WINESERVER" ] || "$WINESERVER" -k 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "Private X server"
display=""
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=$n; break; }
done
[ -n "$display" ] || die "no free X display number"
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp > "$OUT/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
note "DISPLAY=$DISPLAY"

say "Demo download tree, with a stand-in for the driver installers"
"$PYTHON" "$ROOT/tools/make_demo_tree.py" --out "$OUT/demo" --brands "$BRAND" --quiet
tree=$OUT/demo/www/Setup_install
"$HOST-gcc-posix" -municode -mwindows -static -O2 -Wall -Wextra -Werror \
  -o "$OUT/scratch/stand-in.exe" "$ROOT/tools/wine/installer_stand_in.c"
"$PYTHON" - "$tree/Win" "$OUT/scratch/stand-in.exe" <<'EOF'
import sys, zipfile
folder, stand_in = sys.argv[1], open(sys.argv[2], "rb").read()
for package, entry in (("Drivers.zip", "Drivers/usb dmx drivers.exe"), ("loopMIDISetup.zip", "loopMIDISetup.exe")):
    with zipfile.ZipFile(folder + "/" + package, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(entry, stand_in)
EOF
bash "$ROOT/tools/sign_release.sh" "$OUT/demo/keys/demo_ed25519.pem" "$tree" > /dev/null
public_key=$(cat "$OUT/demo/public_key.hex")

port=$("$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$PYTHON" -m http.server --bind 127.0.0.1 --directory "$OUT/demo/www" "$port" > "$OUT/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  "$PYTHON" -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/Setup_install/Versions.ini')" \
    2>/dev/null && break
  sleep 0.1
done
export SETUP_BASE_URL=http://127.0.0.1:$port/Setup_install/ SETUP_PUBLIC_KEY=$public_key
note "serving $tree on $SETUP_BASE_URL"

say "Wine prefix $WINEPREFIX"
"$WINE" wineboot -i > "$OUT/wineboot.log" 2>&1 || die "wineboot failed (see $OUT/wineboot.log)"
"$WINESERVER" -w
user_dir=$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
desktop=$user_dir/Desktop
log=$user_dir/AppData/Local/Lumivex/install.log
suite=$drive_c/Lumivex
note "user folder ${user_dir#"$drive_c"/}"

# --- what the checks read ------------------------------------------------------------------

# A registry value as reg.exe prints it: "<type> <data>"; view is 64 or 32.
reg_value() { # <view> <key> <value name, or "" for the default value>
  local args=(reg query "$2")
  if [ -z "$3" ]; then args+=(/ve); else args+=(/v "$3"); fi
  "$WINE" "${args[@]}" "/reg:$1" 2>/dev/null | tr -d '\r' |
    awk -v name="${3:-(Default)}" 'index($0, "    " name "    ") == 1 { print substr($0, length(name) + 9); exit }'
}
reg_is() { [ "$(reg_value "$1" "$2" "$3")" = "$4" ]; } # <view> <key> <name> <"TYPE    data">
reg_key_exists() { "$WINE" reg query "$2" "/reg:$1" > /dev/null 2>&1; } # <view> <key>
# The Windows path a shortcut (.lnk) holds as its target, and its icon location.
lnk_strings() { # <file>: the UTF-16 and ANSI strings of a shell link, one a line
  "$PYTHON" - "$1" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
for m in re.finditer(rb"(?:[\x20-\x7e]\x00){4,}", data):
    print(m.group().decode("utf-16-le"))
for m in re.finditer(rb"[\x20-\x7e]{4,}", data):
    print(m.group().decode("ascii"))
EOF
}
lnk_has() { # <file> <string>
  local strings
  strings=$(lnk_strings "$1") && grep -qixF -- "$2" <<< "$strings"
}
desktop_links() { (cd "$desktop" && find . -maxdepth 1 -name '*.lnk' | sed 's|^\./||' | sort | tr '\n' ' '); }
lnk_icon_is() { # <file> <index>: the icon index in a shell link's header
  [ "$("$PYTHON" -c 'import struct, sys; print(struct.unpack_from("<i", open(sys.argv[1], "rb").read(), 0x38)[0])' "$1")" = "$2" ]
}
file_has() { [ -f "$1" ] && grep -qF -- "$2" "$1"; } # <file> <text>
version_in() { # <Versions.ini> <product>: its "Product=version" line's version
  tr -d '\r' < "$1" | awk -F= -v k="$2" '$1 == k { print $2; exit }'
}
run_program() { # <name> <arguments...>: runs the program's command line, output in OUT/<name>.*
  local name=$1 status=0
  shift
  timeout 300 "$WINE" "$EXE" "$@" > "$OUT/$name.out" 2> "$OUT/$name.err" < /dev/null || status=$?
  tr -d '\r' < "$OUT/$name.out" > "$OUT/$name.txt"
  note "setup_win_$BRAND.exe $* -> exit $status"
  return "$status"
}

uninstall_key='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Lumivex'
plain_uninstall_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Lumivex'
remote_version() { version_in "$tree/Versions.ini" "$1"; }

# --- 1. the window ------------------------------------------------------------------------
say "A typical installation through the window"
# The buttons of the wizard's bottom row, from the right to the left, as "x y" in window
# coordinates: the lowest row of the picture that crosses two or more blocks, each 40 to 250
# pixels wide, in the window's right half, a few pixels above their lower edge.
find_buttons() { # <picture>
  convert "$1" -depth 8 rgb:- | "$PYTHON" -c '
import sys
width, height = int(sys.argv[1]), int(sys.argv[2])
pix = sys.stdin.buffer.read()
def at(x, y): return pix[(y * width + x) * 3:(y * width + x) * 3 + 3]
bg = at(width - 3, height - 3)
def runs(y):
    out, x = [], width // 2
    while x < width:
        if max(abs(a - b) for a, b in zip(at(x, y), bg)) <= 12:
            x += 1; continue
        x0 = x
        while x < width and max(abs(a - b) for a, b in zip(at(x, y), bg)) > 12: x += 1
        out.append((x0, x - 1))
    return [r for r in out if 40 <= r[1] - r[0] <= 250]
for y in range(height - 3, height // 2, -1):
    found = runs(y)
    if len(found) >= 2:
        for x0, x1 in reversed(found): print((x0 + x1) // 2, y - 8)
        break
' $(identify -format '%w %h' "$1")
}
"$WINE" "$EXE" > "$OUT/window.out" 2> "$OUT/window.err" < /dev/null &
program_pid=$!
alive() { kill -0 "$program_pid" 2>/dev/null || die "the program ended early (see $OUT/window.err)"; }
shot() { import -window "$1" "$OUT/shots/$2.png" 2>/dev/null; note "screenshot shots/$2.png"; }
digest() { import -window "$1" ppm:- 2>/dev/null | md5sum | cut -c1-32; }
click_button() { # <window> <n-th button from the right> <what>
  import -window "$1" "$OUT/scratch/find.png" 2>/dev/null
  local at
  at=$(find_buttons "$OUT/scratch/find.png" | sed -n "${2}p")
  [ -n "$at" ] || die "no '$3' button found in the window"
  set -- "$1" $at "$3"
  xdotool mousemove --window "$1" "$2" "$3" click 1
  note "clicked ${!#} at $2,$3"
}
wait_change() { # <window> <digest before> <what>
  for _ in $(seq 150); do
    alive
    [ "$(digest "$1")" != "$2" ] && { sleep 0.5; return 0; }
    sleep 0.1
  done
  die "the window did not change after $3"
}
win=""
for _ in $(seq 900); do
  alive
  win=$(xdotool search --onlyvisible --name '^Install Tool$' 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || die "the window \"Install Tool\" did not appear within 90 s (see $OUT/window.err)"
sleep 1.5
shot "$win" 01-configuration
before=$(digest "$win")
click_button "$win" 2 Next
wait_change "$win" "$before" "Next on the configuration page"
shot "$win" 02-folder
click_button "$win" 2 Next
# The run ends with its result in the log; the window shows it.
for _ in $(seq 1200); do
  alive
  file_has "$log" "message: Successfull" || file_has "$log" "message: Failed" && break
  sleep 0.25
done
sleep 1.5
shot "$win" 03-result
click_button "$win" 1 Close
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then die "the window did not close"; fi
wait "$program_pid" || true
program_pid=""
"$WINESERVER" -w

say "What the typical installation left"
check "result \"Successfull ( C:\\Lumivex ).\" in the log" file_has "$log" 'message: Successfull ( C:\Lumivex ).'
# The demo brand's typical selection: its default products (Showrun, Consola 2, Brixel) and
# Unitool, with every option it offers.
for f in Showrun.exe Consola2.exe BRIXEL.exe Unitool.exe setup_win_$BRAND.exe $BRAND.cfg Versions.ini \
         Common.aeb Manuals/Showrun.pdf Profiles/Generic/Dimmer.xml "Drivers/usb dmx drivers.exe" loopMIDISetup.exe; do
  check "C:\\Lumivex\\${f//\//\\}" test -f "$suite/$f"
done
for f in Consola.exe "Air-Lume 2.exe" Volumo.exe; do
  check "no C:\\Lumivex\\$f (not chosen)" test ! -e "$suite/$f"
done
note "$(find "$suite" -type f | wc -l) files in C:\\Lumivex"
for product in Showrun Consola2 Brixel; do
  check "Versions.ini: $product=$(remote_version "$product")" \
    test "$(version_in "$suite/Versions.ini" "$product")" = "$(remote_version "$product")"
done
check "install-location record HKLM\\Software\\Classes\\Lumivex = C:\\Lumivex" \
  reg_is 64 'HKLM\Software\Classes\Lumivex' "" "REG_SZ    C:\Lumivex"
# The entry lies in the 32-bit view, where Windows' program list finds it, as in the 64-bit view's
# WOW6432Node key that the program names; the 64-bit view's plain key does not hold it.
check "uninstall entry InstallDir (64-bit view, WOW6432Node)" \
  reg_is 64 "$uninstall_key" InstallDir "REG_SZ    C:\Lumivex"
check "uninstall entry InstallDir (32-bit view)" \
  reg_is 32 "$plain_uninstall_key" InstallDir "REG_SZ    C:\Lumivex"
check "no uninstall entry in the 64-bit view's plain key" bash -c "! \"\$0\" reg query '$plain_uninstall_key' /reg:64 >/dev/null 2>&1" "$WINE"
check "uninstall entry UninstallString" \
  reg_is 64 "$uninstall_key" UninstallString "REG_SZ    C:\Lumivex\setup_win_$BRAND.exe"
check "uninstall entry DisplayIcon" \
  reg_is 64 "$uninstall_key" DisplayIcon "REG_SZ    C:\Lumivex\setup_win_$BRAND.exe,0"
check "uninstall entry DisplayName" reg_is 64 "$uninstall_key" DisplayName "REG_SZ    Lumivex"
check "uninstall entry DisplayVersion" reg_is 64 "$uninstall_key" DisplayVersion "REG_SZ    v1.1.1"
check "Showrun's file type opens with C:\\Lumivex\\Showrun.exe" \
  reg_is 64 'HKLM\Software\Classes\showrun.lx2\shell\open\command' "" 'REG_SZ    "C:\Lumivex\Showrun.exe" "%1"'
check "Showrun's file type icon" \
  reg_is 64 'HKLM\Software\Classes\showrun.lx2\Defaulticon' "" 'REG_SZ    C:\Lumivex\Showrun.exe,11'
check ".lx2 lists showrun.lx2" reg_key_exists 64 'HKLM\Software\Classes\.lx2\OpenWithProgIds'
for link in Showrun "Consola 2" Brixel; do
  exe=$link.exe
  [ "$link" = Brixel ] && exe=BRIXEL.exe
  [ "$link" = "Consola 2" ] && exe=Consola2.exe
  check "desktop shortcut $link.lnk" test -f "$desktop/$link.lnk"
  check "$link.lnk points to C:\\Lumivex\\$exe" lnk_has "$desktop/$link.lnk" "C:\\Lumivex\\$exe"
done
note "desktop: $(desktop_links)"
check "Showrun.lnk's icon: C:\\Lumivex\\Showrun.exe, 11" \
  lnk_icon_is "$desktop/Showrun.lnk" 11
check "no staging shortcut left in C:\\Lumivex" test -z "$(find "$suite" -maxdepth 1 -name '*.lnk')"
check "the USB DMX driver installer ran" file_has "$drive_c/installer-runs.txt" 'Drivers\usb dmx drivers.exe'
check "the MIDI driver setup ran" file_has "$drive_c/installer-runs.txt" 'loopMIDISetup.exe'
check "the log names every package's check" file_has "$log" "Showrun.zip"

# --- 2. the command line ------------------------------------------------------------------
say "Another selection from the command line"
rm -f "$drive_c/installer-runs.txt"
status=0
run_program install --install --yes --products Brixel,Airlume --options Profiles || status=$?
check "--install exits 0" test "$status" -eq 0
check "--install prints \"Successfull ( C:\\Lumivex ).\"" grep -qxF 'Successfull ( C:\Lumivex ).' "$OUT/install.txt"
check "no driver installer ran without Drivers and Midi" test ! -e "$drive_c/installer-runs.txt"
check "C:\\Lumivex\\Profiles\\Generic\\Dimmer.xml" test -f "$suite/Profiles/Generic/Dimmer.xml"
note "desktop: $(desktop_links)"
check "AirLume.lnk's icon index 0" lnk_icon_is "$desktop/AirLume.lnk" 0
check "AirLume.lnk points to C:\\Lumivex\\Air-Lume 2.exe" lnk_has "$desktop/AirLume.lnk" 'C:\Lumivex\Air-Lume 2.exe'
check "Brixel.lnk still points to C:\\Lumivex\\BRIXEL.exe" lnk_has "$desktop/Brixel.lnk" 'C:\Lumivex\BRIXEL.exe'

say "--list --json"
status=0
run_program list --list --json || status=$?
check "--list --json exits 0" test "$status" -eq 0
check "--list --json: brand, Brixel and Airlume installed at the current version" \
  "$PYTHON" - "$OUT/list.txt" "$(remote_version Brixel)" "$(remote_version Airlume)" <<'EOF'
import json, sys
listing = json.load(open(sys.argv[1], encoding="utf-8"))
assert listing["brand"] == "lumivex", listing["brand"]
installed = {p["product"]: p["installed"] for p in listing["products"]}
assert installed["Brixel"] == sys.argv[2], installed
assert installed["Airlume"] == sys.argv[3], installed
EOF

say "--uninstall --yes"
status=0
run_program uninstall --uninstall --yes || status=$?
check "--uninstall exits 0" test "$status" -eq 0
check "--uninstall prints Successfull" grep -qx 'Successfull' "$OUT/uninstall.txt"
for f in Showrun.exe Consola.exe BRIXEL.exe "Air-Lume 2.exe"; do
  check "C:\\Lumivex\\$f removed" test ! -e "$suite/$f"
done
for f in Versions.ini setup_win_$BRAND.exe $BRAND.cfg Common.aeb Manuals; do
  check "C:\\Lumivex\\$f removed" test ! -e "$suite/$f"
done
# The removal keeps what it does not own: fixture profiles, firmwares, the MIDI driver's setup.
for f in Profiles/Generic/Dimmer.xml Firmwares loopMIDISetup.exe; do
  check "C:\\Lumivex\\${f//\//\\} stays" test -e "$suite/$f"
done
check "no desktop shortcut left" test -z "$(find "$desktop" -maxdepth 1 -name '*.lnk')"
check "the uninstall entry is gone" bash -c "! \"\$0\" reg query '$uninstall_key' /reg:64 >/dev/null 2>&1" "$WINE"
check "Showrun's file type is gone" bash -c "! \"\$0\" reg query 'HKLM\\Software\\Classes\\showrun.lx2' /reg:64 >/dev/null 2>&1" "$WINE"
check "the install-location record stays" reg_is 64 'HKLM\Software\Classes\Lumivex' "" "REG_SZ    C:\Lumivex"
check "the log holds the removal" file_has "$log" "uninstall: products"
note "left in C:\\Lumivex: $(cd "$suite" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')"

say "Result"
note "screenshots, output and the prefix: $OUT"
[ "$failures" -eq 0 ] || die "$failures check(s) failed"
echo "check-windows-wine: the Windows program installs, lists and removes under Wine as expected"
