#!/usr/bin/env bash
# Runs the installer against a local demo download server.
#
#   bash tools/demo.sh
#
# Works from any clone and any working folder. Checks everything it needs first, installs the
# Debian packages that are missing, builds the installer, builds a signed demo download tree
# (tools/make_demo_tree.py), serves it on 127.0.0.1 and starts the installer with
# SETUP_BASE_URL and SETUP_PUBLIC_KEY pointing at it.
#
# With a usable display the wizard simply opens: install, update or remove as you like (the
# Linux back end asks for your administrator password and really installs).
#
# Without one (a server, CI) the real installer window runs on a private X server (Xvfb) and
# the script walks through a typical installation with real input events, saving a screenshot
# of every page. That run happens in a private mount and process namespace, as root: /usr,
# /etc and /var get throw-away overlays, /tmp and /run fresh memory file systems, and a
# throw-away user with a random password plays the person at the keyboard. Nothing of it
# reaches the host; a summary of what was installed, and how, ends the run.
#
# Settings (environment):
#   DEMO_BUILD_DIR  build folder, relative to the clone or absolute (default: build)
#   DEMO_BRAND      brand the installer presents itself as (default: lumivex)
#   DEMO_MODE       auto (default), interactive or headless
#   DEMO_SKIP_DEPS  1: do not run tools/install-deps.sh
# The server and the private X server are stopped when the script ends, also on Ctrl-C.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BUILD=${DEMO_BUILD_DIR:-build}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
OUT=$BUILD/demo
BRAND=${DEMO_BRAND:-lumivex}
MODE=${DEMO_MODE:-auto}
NS_USER=lxdemo
# Inside the namespace the demo folder is reached through this path, whatever the host hides.
NS_KEEP=/tmp/.lumivex-demo

say() { printf '\n==> %s\n' "$*"; }
note() { printf '    %s\n' "$*"; }
die() { printf '\ndemo: %s\n' "$*" >&2; exit 1; }

brand_name() { printf '%s%s' "$(printf %s "${1:0:1}" | tr '[:lower:]' '[:upper:]')" "${1:1}"; }

# Finds controls in a window picture and prints "x y" (buttons: "x y width") for each, in
# window coordinates:
#   buttons  the bottom row of the wizard and the password dialog, from the right to the left.
#            Both keep a 10-pixel margin round a row of buttons at least 24 pixels high, so
#            the line 22 pixels above the bottom edge crosses every button.
#   combo    the language chooser: the tallest control 150 to 320 pixels wide (its width
#            follows the longest language name).
#   radios   the indicators of the kind row at the top of the configuration page, left to right.
find_controls() { # <picture> <what>
  convert "$1" -depth 8 ppm:- | "$PYTHON" -c '
import sys
from collections import Counter
what = sys.argv[1]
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
def row(y): return pix[y * width * 3:(y + 1) * width * 3]
def runs(y, bg, join=5, lo=0, hi=width):
    line, out, x = row(y), [], lo
    def background(x): return all(abs(line[x * 3 + k] - bg[k]) <= 12 for k in range(3))
    while x < hi:
        if background(x):
            x += 1; continue
        x0, gap = x, 0
        while x < hi and gap <= join:
            gap = gap + 1 if background(x) else 0
            x += 1
        out.append((x0, x - gap - 1))
    return out
if what == "buttons":
    y = height - 22
    line = row(y)
    bg = line[(width - 3) * 3:(width - 2) * 3]
    for x0, x1 in reversed(runs(y, bg)):
        if x1 - x0 >= 16: print((x0 + x1) // 2, y, x1 - x0 + 1)
    sys.exit(0)
# The page colour is the most frequent one; the window margin and the page frame are left out.
bg = Counter(pix[i:i + 3] for i in range(0, len(pix), 3 * 7)).most_common(1)[0][0]
lo, hi = 16, width - 16
if what == "combo":
    rows = {}
    for y in range(height):
        for x0, x1 in runs(y, bg, 2, lo, hi):
            if 150 <= x1 - x0 + 1 <= 320: rows.setdefault((x0, x1), []).append(y)
    for (x0, x1), ys in sorted(rows.items(), key=lambda item: -len(item[1]))[:1]:
        if len(ys) >= 14: print((x0 + x1) // 2, (ys[0] + ys[-1]) // 2)
elif what == "radios":
    # Rows that cross the first indicator alone at the left edge.
    def first_indicator(r): return r and r[0][0] < 40 and r[0][1] - r[0][0] < 30
    ys = [y for y in range(12, min(height, 90)) if first_indicator(runs(y, bg, 0, lo, hi))]
    if ys:
        y = (ys[0] + ys[-1]) // 2
        for x0, x1 in runs(y, bg, 12, lo, hi):
            if x0 < width * 3 // 4: print(x0 + 9, y)
' "$2"
}

# ---------------------------------------------------------------------------------------------
# The walk-through, run as root inside the private namespaces (tools/demo.sh --walkthrough).

# Makes the namespace: the demo folder stays reachable at $NS_KEEP/out wherever it lies, even
# below /tmp, /run or an overlaid folder, because it is bound there before anything is hidden.
enter_namespace() {
  cd /
  local stage=$DEMO_OUT/ns
  mkdir -p "$stage"
  mount -t tmpfs -o mode=1777 demo "$stage"
  mkdir -p "$stage${NS_KEEP#/tmp}/out" "$stage${NS_KEEP#/tmp}/ns" "$stage/installer"
  chmod 700 "$stage${NS_KEEP#/tmp}"
  mount --bind "$DEMO_OUT" "$stage${NS_KEEP#/tmp}/out"
  # A copy named after the brand: the file name decides the brand.
  cp "$DEMO_BIN" "$stage/installer/setup_win_$BRAND"
  chmod 755 "$stage/installer" "$stage/installer/setup_win_$BRAND"
  mount --move "$stage" /tmp

  local scratch=$NS_KEEP/ns d
  for d in usr etc var; do
    mkdir -p "$scratch/$d.upper" "$scratch/$d.work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$scratch/$d.upper,workdir=$scratch/$d.work" "/$d" \
      || die "cannot put an overlay on /$d (is overlayfs available?)"
  done
  mount -t tmpfs -o mode=755 demo /run
}

walkthrough() {
  : "${DEMO_OUT:?}" "${DEMO_BIN:?}" "${SETUP_BASE_URL:?}" "${PYTHON:?}"
  local out=$NS_KEEP/out scratch=$NS_KEEP/ns
  local shots=$out/screenshots host_shots=$DEMO_OUT/screenshots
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
  enter_namespace
  mkdir -p "$shots"
  rm -f "$shots"/*.png "$out/sudo.log" "$out/admin-commands.txt" "$out/installed.txt"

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
  # sudo writes every command it runs for this user to a log of its own.
  local password uid gid home=/tmp/home
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  useradd -M -d "$home" -s /bin/sh "$NS_USER" || die "cannot create the demo user"
  printf '%s:%s\n' "$NS_USER" "$password" | chpasswd
  printf 'Defaults loglinelen=0, logfile=%s\nDefaults:%s !mail_badpass, !syslog, lecture=never\n%s ALL=(ALL:ALL) ALL\n' \
    "$out/sudo.log" "$NS_USER" "$NS_USER" > "/etc/sudoers.d/$NS_USER"
  chmod 440 "/etc/sudoers.d/$NS_USER"
  uid=$(id -u "$NS_USER"); gid=$(id -g "$NS_USER")
  mkdir -p "$home/.runtime"
  chmod 700 "$home/.runtime"
  chown -R "$uid:$gid" "$home"

  say "Private X server"
  exec 3> "$scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac > "$out/xvfb.log" 2>&1 &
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
       "/tmp/installer/setup_win_$BRAND") > "$out/installer.log" 2>&1 &
  ipid=$!

  alive() { kill -0 "$ipid" 2>/dev/null || die "the installer ended early (see $DEMO_OUT/installer.log)"; }
  shot() { import -window "$1" "$shots/$2.png" 2>/dev/null; note "screenshot $host_shots/$2.png"; }
  # The whole screen cut to what is on it: a window with a popup or a dialog over it.
  shot_screen() { # <name>
    import -window root png:- 2>/dev/null | convert - -trim +repage "$shots/$1.png"
    note "screenshot $host_shots/$1.png"
  }
  digest() { import -window "$1" ppm:- 2>/dev/null | md5sum | cut -c1-32; }
  # Prints the n-th control of a kind found in a window picture.
  locate() { # <window> <what> <n>
    local pic=$scratch/find.png
    import -window "$1" "$pic" 2>/dev/null
    find_controls "$pic" "$2" | sed -n "${3}p"
  }
  click_at() { # <window> <"x y ..."> <what>
    [ -n "$2" ] || die "no '$3' found in the window"
    set -- "$1" $2 "$3"
    xdotool mousemove --window "$1" "$2" "$3" click 1
    note "clicked ${!#} at $2,$3"
  }
  click_from_right() { click_at "$1" "$(locate "$1" buttons "$2")" "$3"; } # <window> <n> <what>
  wait_change() { # <window> <digest before> <what>
    local i
    for i in $(seq 100); do
      alive
      [ "$(digest "$1")" != "$2" ] && { sleep 0.5; return 0; }
      sleep 0.1
    done
    die "the window did not change after $3"
  }
  # Clicks a control and waits until the window shows the change.
  click_and_wait() { # <window> <"x y"> <what>
    local before
    before=$(digest "$1")
    click_at "$@"
    wait_change "$1" "$before" "$3"
  }
  # Opens the language list and picks an entry with the keyboard (Home: the first, End: the last).
  pick_language() { # <window> <keys...>
    local win=$1
    shift
    click_at "$win" "$(locate "$win" combo 1)" "the language list"
    sleep 0.7
    local before
    before=$(digest "$win")
    xdotool key "$@" Return
    wait_change "$win" "$before" "choosing a language"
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
  click_at "$win" "$(locate "$win" combo 1)" "the language list"
  sleep 0.7
  shot_screen 02-languages
  local before
  before=$(digest "$win")
  xdotool key End Up Return
  wait_change "$win" "$before" "choosing Korean"
  note "chose Korean"
  shot "$win" 03-configuration-korean
  pick_language "$win" End
  note "chose Japanese"
  shot "$win" 04-configuration-japanese
  pick_language "$win" Home
  note "chose English"

  before=$(digest "$win")
  click_from_right "$win" 2 Next
  wait_change "$win" "$before" "Next on the configuration page"

  say "Folder page"
  shot "$win" 05-folder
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
  shot_screen 06-password
  xdotool windowfocus --sync "$dialog" 2>/dev/null || xdotool windowfocus "$dialog"
  printf '%s' "$password" | xdotool type --delay 20 --file -
  click_from_right "$dialog" 2 Ok  # Ok, then Cancel, at the right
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
  if [ -z "$finished" ]; then
    shot "$win" 08-unfinished || true
    die "the installation did not finish within 120 s (see $DEMO_OUT/installer.log and $host_shots/08-unfinished.png)"
  fi
  if [ "$n" -gt 0 ]; then
    cp "$scratch/progress/$(printf %03d $(((n + 1) / 2))).png" "$shots/07-progress.png"
    note "screenshot $host_shots/07-progress.png"
  fi
  sleep 2
  shot "$win" 08-finished

  say "Installed (new files below /usr and /etc, inside the namespace)"
  (cd "$scratch" && find usr.upper etc.upper var.upper | sort) > "$scratch/after.txt"
  comm -13 "$scratch/before.txt" "$scratch/after.txt" | while IFS= read -r entry; do
    local path=/${entry%%.upper/*}/${entry#*.upper/} real=$scratch/$entry
    [ "$entry" = "${entry%%/*}" ] && continue
    if [ -L "$real" ]; then printf '%s -> %s\n' "$path" "$(readlink "$real")"
    elif [ -d "$real" ]; then printf '%s/\n' "$path"
    else printf '%s (%s bytes)\n' "$path" "$(stat -c %s "$real")"
    fi
  done > "$out/installed.txt"
  sed 's/^/    /' "$out/installed.txt"
  [ -f "$scratch/service.log" ] && note "$(cat "$scratch/service.log")"
  if [ -f "$install_dir/Versions.ini" ]; then
    note "Versions.ini: $(tr '\n' ' ' < "$install_dir/Versions.ini")"
  fi
  local launcher ran=()
  for launcher in /usr/bin/Showrun.sh /usr/bin/Consola.sh /usr/bin/Consola2.sh /usr/bin/Brixel.sh /usr/bin/AirLume.sh; do
    [ -e "$launcher" ] || continue
    ran+=("$launcher")
    note "$launcher says: $(setpriv --reuid="$uid" --regid="$gid" --init-groups sh "$launcher" 2>&1 | head -n 1)"
  done
  [ ${#ran[@]} -gt 0 ] || die "the installation ended without installing a program (see $host_shots/08-finished.png)"

  # Back to the first page, where Custom shows every component with its version.
  click_and_wait "$win" "$(locate "$win" buttons 2)" Previous
  click_and_wait "$win" "$(locate "$win" radios 2)" Custom
  shot "$win" 09-custom
  click_from_right "$win" 1 Close
  for i in $(seq 50); do kill -0 "$ipid" 2>/dev/null || break; sleep 0.1; done

  # What the installer ran as administrator, one command a line, from its own log (a leading
  # "sudo" left out); and how often it started sudo, from sudo's log.
  sed -n 's/^[^ ]* as administrator: \(.*\) -> [^>]*$/\1/p' "/tmp/home/.local/state/$BRAND/install.log" 2>/dev/null \
    | sed 's/^sudo //' > "$out/admin-commands.txt" || true
  grep -c '; COMMAND=' "$out/sudo.log" > "$out/sudo-starts.txt" 2>/dev/null || echo 0 > "$out/sudo-starts.txt"
  summary "$install_dir" "${ran[*]}"
}

# The closing summary of a headless run, written for someone who has never seen the installer.
summary() { # <installation folder> <launchers that ran>
  local install_dir=$1 launchers=$2 out=$NS_KEEP/out
  local where count names files total
  say "Summary"
  note "The installer ran as the user $NS_USER on a private X server, in a throw-away copy of this"
  note "system: it installed the files below there, and they are gone now. This machine is unchanged."
  echo
  note "Installed ($DEMO_OUT/installed.txt lists every file):"
  # Files and links per place: the known places first, anything else by its folder.
  awk -v places="$install_dir /usr/local/lib /usr/bin /usr/share/applications /usr/share/doc /etc/udev/rules.d" '
    BEGIN { k = split(places, order, " ") }
    /\/$/ { next }
    {
      p = $1; loc = ""
      for (i = 1; i <= k && loc == ""; i++) if (index(p, order[i] "/") == 1) loc = order[i]
      if (loc == "") { loc = p; sub(/\/[^\/]*$/, "", loc) }
      if (!(loc in count)) { known = 0; for (i = 1; i <= k; i++) if (order[i] == loc) known = 1
                             if (!known) order[++k] = loc }
      count[loc]++
      name = substr(p, length(loc) + 2); sub(/\/.*/, "", name)
      if (!((loc, name) in seen)) { seen[loc, name] = 1; names[loc] = names[loc] " " name }
    }
    END { for (i = 1; i <= k; i++) if (order[i] in count) print order[i] "\t" count[order[i]] "\t" names[order[i]] }
  ' "$out/installed.txt" | while IFS=$'\t' read -r where count names; do
    case $where in
      "$install_dir") what="the programs, their manuals and a copy of the installer" ;;
      /usr/local/lib) what="shared libraries: Qt and the USB DMX drivers" ;;
      /usr/bin) what="commands that start the programs" ;;
      /usr/share/applications) what="entries of the desktop's program menu" ;;
      /usr/share/doc) what="a link to the manuals" ;;
      /etc/udev/rules.d) what="access rules for USB DMX interfaces" ;;
      /usr/local) what="the records of the installation folder and its release, for updates and removal" ;;
      *) what="" ;;
    esac
    set -- $names
    names=$*
    [ $# -gt 6 ] && names="$1 $2 $3 $4 $5 $6 ..."
    [ "$count" = 1 ] && files=file || files=files
    printf '      %-24s %s\n' "$where" "${what:+$what; }$count $files: $names"
  done
  note "Programs started through their commands afterwards: $launchers"
  echo
  total=$(wc -l < "$out/admin-commands.txt")
  note "Commands run as administrator: $total, by one shell that sudo started after the password"
  note "was typed into the installer's dialog (sudo started $(cat "$out/sudo-starts.txt") times in all;"
  note "$DEMO_OUT/admin-commands.txt lists the commands in full). By program:"
  sed 's|^[^ ]*/||; s| .*||' "$out/admin-commands.txt" | sort | uniq -c | sort -k1,1rn -k2 \
    | awk '{ line = line (NR > 1 ? ", " : "") $2 " " $1 "x" } END { print "      " line }'
  echo
  note "Screenshots of every page: $DEMO_OUT/screenshots/"
  note "  $(cd "$out/screenshots" && ls | paste -sd ' ')"
  note "Logs: $DEMO_OUT/installer.log (the installer's output),"
  note "      $DEMO_OUT/server.log ($(grep -c '"GET ' "$out/server.log" || true) downloads from the demo server)"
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

# Names the files a failed run left behind, only those that exist.
left_behind() {
  local f found=()
  for f in installer.log xvfb.log server.log sudo.log; do
    [ -s "$OUT/$f" ] && found+=("$OUT/$f")
  done
  if compgen -G "$OUT/screenshots/*.png" > /dev/null; then found+=("$OUT/screenshots/"); fi
  if [ ${#found[@]} -gt 0 ]; then
    printf 'see %s' "${found[0]}"
    [ ${#found[@]} -gt 1 ] && printf ', %s' "${found[@]:1}"
  else
    printf 'it left no log; the messages above say why'
  fi
}

# ---- Preconditions, all before the build ----

case "$MODE" in auto|interactive|headless) ;; *)
  die "DEMO_MODE must be auto, interactive or headless, not '$MODE'" ;;
esac

# The headless walk-through needs root for its namespaces; say so before installing anything.
as_root=()
need_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  if sudo -n true 2> /dev/null; then as_root=(sudo -n); return 0; fi
  die "without a usable display (or with DEMO_MODE=headless) the demo walks through the
      installer by itself, in a private mount namespace, and that needs root. Run it as root:
      'sudo bash tools/demo.sh' (or 'bash tools/demo.sh' on a desktop, where the wizard opens)."
}
if [ "$MODE" = headless ] || { [ "$MODE" = auto ] && [ -z "${DISPLAY:-}" ]; }; then need_root; fi

mkdir -p "$BUILD" 2> /dev/null && [ -w "$BUILD" ] \
  || die "cannot write to the build folder $BUILD: choose another one with DEMO_BUILD_DIR=/some/folder"
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cached=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BUILD/CMakeCache.txt")
  if [ -n "$cached" ] && [ "$(cd "$cached" 2> /dev/null && pwd -P)" != "$ROOT" ]; then
    die "the build folder $BUILD was configured for another source tree ($cached).
      Remove it (rm -rf \"$BUILD\") or choose another one with DEMO_BUILD_DIR=/some/folder."
  fi
fi

cd "$ROOT"
if [ "${DEMO_SKIP_DEPS:-0}" != 1 ]; then
  say "Packages"
  bash tools/install-deps.sh || die "tools/install-deps.sh failed: install its packages and run again"
fi

missing=()
for tool in cmake ninja python3 openssl unzip; do command -v "$tool" > /dev/null || missing+=("$tool"); done
[ ${#missing[@]} -eq 0 ] || die "missing programs: ${missing[*]}. Run 'bash tools/install-deps.sh' first."
# python3 may be a version manager's wrapper that needs a working folder; the real interpreter
# runs anywhere, also inside the namespace.
PYTHON=$(python3 -c 'import sys; print(sys.executable)' 2> /dev/null) && [ -x "$PYTHON" ] \
  || die "python3 does not run here ('python3 -c pass' fails): fix it or put Debian's /usr/bin first on PATH"
brands=$("$PYTHON" tools/make_demo_tree.py --list-brands) || die "tools/make_demo_tree.py cannot read the brand table"
grep -qx -- "$BRAND" <<< "$brands" || die "unknown brand '$BRAND'; the brands are: $(echo $brands)"

if [ "$MODE" = auto ]; then
  MODE=headless
  if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo > /dev/null && xdpyinfo > /dev/null 2>&1; then MODE=interactive; fi
fi
unshare_cmd=(unshare --mount --pid --fork --kill-child --mount-proc --propagation private)
if [ "$MODE" = headless ]; then
  need_root
  for tool in Xvfb xdotool import convert setpriv useradd chpasswd sudo unshare; do
    command -v "$tool" > /dev/null || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] || die "missing programs: ${missing[*]}. Run 'bash tools/install-deps.sh' first."
  # The same mounts the walk-through makes, tried in a namespace of their own.
  "${as_root[@]}" "${unshare_cmd[@]}" sh -c '
    d=$(mktemp -d) && mount -t tmpfs probe "$d" && mkdir "$d/u" "$d/w" &&
    mount -t overlay overlay -o "lowerdir=/usr,upperdir=$d/u,workdir=$d/w" /usr &&
    mount -t tmpfs probe /tmp && umount /tmp && umount -l /usr && umount "$d" && rmdir "$d"' 2> /dev/null \
    || die "this machine cannot make the private namespace (unshare with tmpfs and overlay mounts)
      that keeps the headless walk-through away from the system, so the demo stops here.
      On a desktop, 'bash tools/demo.sh' opens the wizard instead; in a container, give it
      the right to mount (for example docker run --privileged)."
fi

# ---- Build, serve, run ----

say "Build ($BUILD)"
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" > /dev/null
else
  launcher=()
  command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" > /dev/null
fi
cmake --build "$BUILD" --target setup
BIN=$BUILD/setup_win_lumivex
[ -x "$BIN" ] || BIN=$(ls "$BUILD"/setup_win_* 2>/dev/null | head -n 1)
[ -x "$BIN" ] || die "no installer executable in $BUILD"

say "Demo download tree"
"$PYTHON" tools/make_demo_tree.py --out "$OUT" --setup-binary "$BIN"

say "Download server"
: > "$OUT/server.log"
"$PYTHON" -u -m http.server 0 --bind 127.0.0.1 --directory "$OUT/www" >> "$OUT/server.log" 2>&1 &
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
"$PYTHON" -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=5).read()' \
  "${SETUP_BASE_URL}Versions.ini" || die "the server does not answer"
note "serving $OUT/www on 127.0.0.1:$PORT (log: $OUT/server.log)"
note "SETUP_BASE_URL=$SETUP_BASE_URL"
note "SETUP_PUBLIC_KEY=$SETUP_PUBLIC_KEY"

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
rm -f "$OUT"/installer.log "$OUT"/xvfb.log "$OUT"/sudo.log
"${as_root[@]}" env DEMO_OUT="$OUT" DEMO_BIN="$BIN" DEMO_BRAND="$BRAND" PYTHON="$PYTHON" \
  SETUP_BASE_URL="$SETUP_BASE_URL" SETUP_PUBLIC_KEY="$SETUP_PUBLIC_KEY" PATH="$PATH" \
  "${unshare_cmd[@]}" bash "$ROOT/tools/demo.sh" --walkthrough \
  || die "the walk-through stopped: $(left_behind)"
