#!/usr/bin/env bash
# Runs the installer against a local demo download server.
#
#   bash tools/demo.sh
#
# Installs the Debian packages that are missing, builds the installer, builds a signed demo
# download tree (tools/make_demo_tree.py), serves it on 127.0.0.1 and starts the installer
# with SETUP_BASE_URL and SETUP_PUBLIC_KEY pointing at it.
#
# With a usable display the wizard simply opens: install, update or remove as you like (the
# Linux back end asks for your administrator password and really installs).
#
# Without one (a server, CI) the real installer window runs on a private X server (Xvfb) and
# the script walks through a typical installation with real input events, saving a screenshot
# of every page. That run happens in a private mount and process namespace, as root: /usr,
# /etc and /var get throw-away overlays, /tmp and /run fresh memory file systems, and a
# throw-away user with a random password plays the person at the keyboard. Nothing of it
# reaches the host; the installed tree is listed before the namespace goes away.
#
# Settings (environment):
#   DEMO_BUILD_DIR  build folder (default: build)
#   DEMO_BRAND      brand the installer presents itself as (default: lumivex)
#   DEMO_MODE       auto (default), interactive or headless
#   DEMO_SKIP_DEPS  1: do not run tools/install-deps.sh
# The server and the private X server are stopped when the script ends, also on Ctrl-C.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${DEMO_BUILD_DIR:-build}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
OUT=$BUILD/demo
BRAND=${DEMO_BRAND:-lumivex}
MODE=${DEMO_MODE:-auto}
NS_USER=lxdemo

say() { printf '\n==> %s\n' "$*"; }
note() { printf '    %s\n' "$*"; }
die() { printf '\ndemo: %s\n' "$*" >&2; exit 1; }

brand_name() { printf '%s%s' "$(printf %s "${1:0:1}" | tr '[:lower:]' '[:upper:]')" "${1:1}"; }

# Finds the buttons of the bottom row of a window picture. The wizard and the password dialog
# both keep a 10-pixel margin round a row of buttons at least 24 pixels high, so the line
# 22 pixels above the bottom edge crosses every button. Prints "x y width" for each stretch of
# that line that differs from the window's background, from the right to the left.
find_buttons() { # <picture>
  convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace(): pos += 1
    if data[pos:pos + 1] == b"#":
        pos = data.index(b"\n", pos); continue
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
pix = data[pos + 1:]
width, height = int(fields[1]), int(fields[2])
y = height - 22
row = pix[y * width * 3:(y + 1) * width * 3]
bg = row[(width - 3) * 3:(width - 2) * 3]
def background(x):
    return all(abs(row[x * 3 + k] - bg[k]) <= 12 for k in range(3))
runs, x = [], width - 1
while x >= 0:
    if background(x):
        x -= 1; continue
    x1 = x
    gap = 0
    while x >= 0 and gap <= 5:
        gap = gap + 1 if background(x) else 0
        x -= 1
    x0 = x + gap + 1
    if x1 - x0 >= 16: runs.append((x0, x1))
for x0, x1 in runs:
    print((x0 + x1) // 2, y, x1 - x0 + 1)
'
}

# ---------------------------------------------------------------------------------------------
# The walk-through, run as root inside the private namespaces (tools/demo.sh --walkthrough).

walkthrough() {
  : "${DEMO_OUT:?}" "${DEMO_BIN:?}" "${SETUP_BASE_URL:?}"
  local scratch=$DEMO_OUT/ns shots=$DEMO_OUT/screenshots
  local name install_dir
  xpid="" ipid=""
  name=$(brand_name "$BRAND")
  install_dir=/usr/local/bin/$name

  stop_inner() {
    [ -n "$ipid" ] && kill "$ipid" 2>/dev/null || true
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  }
  trap stop_inner EXIT

  say "Private namespace: overlays on /usr, /etc and /var, fresh /tmp, /run and home"
  case "$DEMO_OUT" in /tmp/*|/usr/*|/etc/*|/var/*|/run/*)
    die "the build folder ($DEMO_OUT) must not lie below /tmp, /usr, /etc, /var or /run: they are replaced in the namespace" ;;
  esac
  mkdir -p "$scratch" "$shots"
  rm -f "$shots"/*.png
  mount -t tmpfs -o mode=755 demo "$scratch"
  for d in usr etc var; do
    mkdir -p "$scratch/$d.upper" "$scratch/$d.work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$scratch/$d.upper,workdir=$scratch/$d.work" "/$d" \
      || die "cannot put an overlay on /$d (is overlayfs available?)"
  done
  mount -t tmpfs -o mode=1777 demo /tmp
  mount -t tmpfs -o mode=755 demo /run

  # The driver script restarts udev; here that is a harmless stand-in.
  printf '#!/bin/sh\necho "service $*: skipped in the demo namespace" >> %s/service.log\n' "$scratch" > "$scratch/service"
  chmod 755 "$scratch/service"
  if [ -e /usr/sbin/service ]; then
    mount --bind "$scratch/service" /usr/sbin/service
  else
    cp "$scratch/service" /usr/sbin/service
  fi

  # A desktop system has udev's rules folder; a container may lack it.
  mkdir -p /etc/udev/rules.d

  # The person at the keyboard: a throw-away user who may use sudo with a random password.
  local password uid gid home=/tmp/home
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  useradd -M -d "$home" -s /bin/sh "$NS_USER" || die "cannot create the demo user"
  printf '%s:%s\n' "$NS_USER" "$password" | chpasswd
  printf 'Defaults:%s !mail_badpass, !syslog, lecture=never\n%s ALL=(ALL:ALL) ALL\n' "$NS_USER" "$NS_USER" \
    > "/etc/sudoers.d/$NS_USER"
  chmod 440 "/etc/sudoers.d/$NS_USER"
  uid=$(id -u "$NS_USER"); gid=$(id -g "$NS_USER")
  mkdir -p "$home/.runtime" /tmp/installer
  chmod 700 "$home/.runtime"
  chown -R "$uid:$gid" "$home"
  # A copy named after the brand: the file name decides the brand.
  cp "$DEMO_BIN" "/tmp/installer/setup_win_$BRAND"
  chmod 755 /tmp/installer "/tmp/installer/setup_win_$BRAND"
  say "Private X server"
  exec 3> "$scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac > "$DEMO_OUT/xvfb.log" 2>&1 &
  xpid=$!
  exec 3>&-
  local display="" i
  for i in $(seq 100); do
    display=$(tr -d '\n' < "$scratch/display")
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || die "Xvfb did not start (see $DEMO_OUT/xvfb.log)"
  export DISPLAY=:$display
  note "display $DISPLAY"

  (cd "$scratch" && find usr.upper etc.upper var.upper | sort) > "$scratch/before.txt"
  say "Installer: /tmp/installer/setup_win_$BRAND, run by user $NS_USER"
  (cd "$home" && exec setpriv --reuid="$uid" --regid="$gid" --init-groups \
     env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$NS_USER" LOGNAME="$NS_USER" \
       LANG=C.UTF-8 DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$home/.runtime" \
       SETUP_BASE_URL="$SETUP_BASE_URL" SETUP_PUBLIC_KEY="${SETUP_PUBLIC_KEY:-}" \
       "/tmp/installer/setup_win_$BRAND") > "$DEMO_OUT/installer.log" 2>&1 &
  ipid=$!

  alive() { kill -0 "$ipid" 2>/dev/null || die "the installer ended early (see $DEMO_OUT/installer.log)"; }
  shot() { import -window "$1" "$shots/$2.png" 2>/dev/null; note "screenshot $shots/$2.png"; }
  digest() { import -window "$1" ppm:- 2>/dev/null | md5sum | cut -c1-32; }
  # Clicks the n-th button counted from the right in the bottom row of a window.
  click_from_right() { # <window> <n> <what>
    local win=$1 n=$2 what=$3 pic=$scratch/find.png rows
    import -window "$win" "$pic" 2>/dev/null
    rows=$(find_buttons "$pic")
    local pick
    pick=$(printf '%s\n' "$rows" | sed -n "${n}p")
    [ -n "$pick" ] || die "no '$what' button found in the window"
    set -- $pick
    xdotool mousemove --window "$win" "$1" "$2" click 1
    note "clicked $what at $1,$2"
  }
  wait_change() { # <window> <digest before> <what>
    local i
    for i in $(seq 100); do
      alive
      [ "$(digest "$1")" != "$2" ] && { sleep 0.5; return 0; }
      sleep 0.1
    done
    die "the window did not change after $3"
  }

  local win=""
  for i in $(seq 600); do
    alive
    win=$(xdotool search --onlyvisible --name '^Install Tool$' 2>/dev/null | head -n 1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || die "the window \"Install Tool\" did not appear within 60 s (see $DEMO_OUT/installer.log)"
  sleep 1
  say "Configuration page"
  shot "$win" 01-configuration
  local before
  before=$(digest "$win")
  click_from_right "$win" 2 Next
  wait_change "$win" "$before" "Next on the configuration page"

  say "Folder page"
  shot "$win" 02-folder
  before=$(digest "$win")
  click_from_right "$win" 2 Next

  say "Password dialog"
  local dialog="" w
  for i in $(seq 300); do
    alive
    for w in $(xdotool search --onlyvisible --pid "$ipid" 2>/dev/null || true); do
      [ "$w" = "$win" ] && continue
      dialog=$w
    done
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || die "no password dialog appeared after Next on the folder page"
  sleep 0.5
  # The dialog stands over the wizard: the whole screen, cut to what is on it.
  import -window root png:- 2>/dev/null | convert - -trim +repage "$shots/03-password.png"
  note "screenshot $shots/03-password.png"
  xdotool windowfocus --sync "$dialog" 2>/dev/null || xdotool windowfocus "$dialog"
  printf '%s' "$password" | xdotool type --delay 20 --file -
  click_from_right "$dialog" 1 Ok
  note "typed the password of $NS_USER and pressed Ok"

  say "Progress page"
  # The window is captured every half second while the installer works; a picture from the
  # middle of the run becomes the progress screenshot.
  local n=0 finished="" dialog_seen=0
  mkdir -p "$scratch/progress"
  for i in $(seq 600); do
    alive
    if xdotool search --onlyvisible --pid "$ipid" 2>/dev/null | grep -qvx "$win"; then
      dialog_seen=$((dialog_seen + 1))
      # Still (or again) a dialog after 5 s: the password was not accepted.
      [ "$dialog_seen" -gt 25 ] && die "the password dialog came back: the password was not accepted"
    elif [ $((i % 3)) -eq 0 ]; then
      n=$((n + 1))
      import -window "$win" "$scratch/progress/$(printf %03d "$n").png" 2>/dev/null || true
    fi
    if [ -f "$install_dir/Versions.ini" ] && [ ! -d /tmp/LxSetupTemp ]; then
      finished=1; break
    fi
    sleep 0.2
  done
  [ -n "$finished" ] || die "the installation did not finish within 120 s (see $DEMO_OUT/installer.log)"
  if [ "$n" -gt 0 ]; then
    cp "$scratch/progress/$(printf %03d $(((n + 1) / 2))).png" "$shots/04-progress.png"
    note "screenshot $shots/04-progress.png"
  fi
  sleep 2
  shot "$win" 05-finished

  say "Installed (new files below /usr and /etc, inside the namespace)"
  (cd "$scratch" && find usr.upper etc.upper var.upper | sort) > "$scratch/after.txt"
  comm -13 "$scratch/before.txt" "$scratch/after.txt" | while IFS= read -r entry; do
    local path=/${entry%%.upper/*}/${entry#*.upper/} real=$scratch/$entry
    [ "$entry" = "${entry%%/*}" ] && continue
    if [ -L "$real" ]; then printf '    %s -> %s\n' "$path" "$(readlink "$real")"
    elif [ -d "$real" ]; then printf '    %s/\n' "$path"
    else printf '    %s (%s bytes)\n' "$path" "$(stat -c %s "$real")"
    fi
  done
  [ -f "$scratch/service.log" ] && note "$(cat "$scratch/service.log")"
  if [ -f "$install_dir/Versions.ini" ]; then
    note "Versions.ini: $(tr '\n' ' ' < "$install_dir/Versions.ini")"
  fi
  local launcher
  for launcher in /usr/bin/Showrun.sh /usr/bin/Consola.sh /usr/bin/Consola2.sh /usr/bin/Brixel.sh /usr/bin/AirLume.sh; do
    [ -e "$launcher" ] || continue
    note "$launcher says: $(setpriv --reuid="$uid" --regid="$gid" --init-groups sh "$launcher" 2>&1 | head -n 1)"
  done

  local installed=""
  for launcher in /usr/bin/Showrun.sh /usr/bin/Consola.sh /usr/bin/Consola2.sh /usr/bin/Brixel.sh /usr/bin/AirLume.sh; do
    [ -e "$launcher" ] && installed=1
  done
  [ -n "$installed" ] || die "the installation ended without installing a program (see $shots/05-finished.png)"

  click_from_right "$win" 1 Close
  for i in $(seq 50); do kill -0 "$ipid" 2>/dev/null || break; sleep 0.1; done
  say "Walk-through complete"
}

case "${1:-}" in
  "") ;;
  --walkthrough) walkthrough; exit 0 ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2 ;;
esac

# ---------------------------------------------------------------------------------------------
# The demo itself.

SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    echo "demo: server stopped"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cd "$ROOT"
if [ "${DEMO_SKIP_DEPS:-0}" != 1 ]; then
  say "Packages"
  bash tools/install-deps.sh || die "tools/install-deps.sh failed: install its packages and run again"
fi

say "Build ($BUILD)"
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" > /dev/null
else
  launcher=()
  command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$BUILD" -G Ninja "${launcher[@]}" > /dev/null
fi
cmake --build "$BUILD" --target setup
BIN=$BUILD/setup_win_lumivex
[ -x "$BIN" ] || BIN=$(ls "$BUILD"/setup_win_* 2>/dev/null | head -n 1)
[ -x "$BIN" ] || die "no installer executable in $BUILD"

say "Demo download tree"
python3 tools/make_demo_tree.py --out "$OUT" --setup-binary "$BIN"
grep -qx "$BRAND" < <(ls "$OUT/www/Setup_install/OEM") || die "unknown brand '$BRAND'"

say "Download server"
: > "$OUT/server.log"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$OUT/www" >> "$OUT/server.log" 2>&1 &
SERVER_PID=$!
PORT=""
for _ in $(seq 100); do
  PORT=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9][0-9]*\).*/\1/p' "$OUT/server.log" | head -n 1)
  [ -n "$PORT" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || die "the server did not start: $(cat "$OUT/server.log")"
  sleep 0.1
done
[ -n "$PORT" ] || die "the server did not report its port"
export SETUP_BASE_URL=http://127.0.0.1:$PORT/Setup_install/
export SETUP_PUBLIC_KEY
SETUP_PUBLIC_KEY=$(tr -d ' \n' < "$OUT/public_key.hex")
python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=5).read()' \
  "${SETUP_BASE_URL}Versions.ini" || die "the server does not answer"
note "serving $OUT/www on 127.0.0.1:$PORT (log: $OUT/server.log)"
note "SETUP_BASE_URL=$SETUP_BASE_URL"
note "SETUP_PUBLIC_KEY=$SETUP_PUBLIC_KEY"

if [ "$MODE" = auto ]; then
  MODE=headless
  if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then MODE=interactive; fi
fi

if [ "$MODE" = interactive ]; then
  say "Installer (close its window to end the demo)"
  installer=$BIN
  if [ "$BRAND" != lumivex ]; then
    mkdir -p "$OUT/bin"
    installer=$OUT/bin/setup_win_$BRAND
    cp "$BIN" "$installer"
  fi
  mkdir -p "$OUT/run"
  (cd "$OUT/run" && "$installer") || true
  exit 0
fi

say "Headless walk-through"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2> /dev/null; then
    as_root=(sudo -n)
  else
    echo
    echo "demo: there is no display, and the headless walk-through runs the installer in a private"
    echo "      mount namespace, which needs root. That last step is left to you: run"
    echo "      'sudo bash tools/demo.sh', or run 'bash tools/demo.sh' on a desktop."
    exit 2
  fi
fi
unshare_cmd=(unshare --mount --pid --fork --kill-child --mount-proc --propagation private)
if ! "${as_root[@]}" "${unshare_cmd[@]}" true 2> /dev/null; then
  die "private namespaces cannot be made here (unshare failed), so the installer is not run
      headless: it would change this system. Run it yourself on a machine you may change:
      SETUP_BASE_URL=$SETUP_BASE_URL SETUP_PUBLIC_KEY=$SETUP_PUBLIC_KEY $BIN"
fi
"${as_root[@]}" env DEMO_OUT="$OUT" DEMO_BIN="$BIN" DEMO_BRAND="$BRAND" \
  SETUP_BASE_URL="$SETUP_BASE_URL" SETUP_PUBLIC_KEY="$SETUP_PUBLIC_KEY" PATH="$PATH" \
  "${unshare_cmd[@]}" bash "$ROOT/tools/demo.sh" --walkthrough \
  || die "the walk-through stopped (logs and screenshots in $OUT)"
note "screenshots: $OUT/screenshots"
note "requests served: $(grep -c '"GET ' "$OUT/server.log" || true)"
