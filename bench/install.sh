#!/usr/bin/env bash
# A whole installation with the real managers against a shell script doing the same work.
#
# Generates a realistic package set (bench_install generate), serves it with its SHA256SUMS from
# a private nginx on 127.0.0.1 and, RUNS times, alternating:
#   ours    bench_install install win ...  (real CWinSetupManager on the emulated calls)
#   script  curl -o each package into a temporary folder, then unzip -q (or cp) into the folder
#   ideal   the longer of: all downloads with curl; all unpacking on both cores (two archives at once,
#           or each archive's entries shared by two threads, whichever is shorter)
# and, when run as root, the same for the Linux manager (real sudo, private mount namespace with
# overlays on the system folders it writes, as tests/tst_linux_system.cpp makes them). Then one
# update after one product package changed, whose download volume nginx reports. Prints the
# ratios, median [min-max], and the peak resident memory of the installation.
#
# Then how the cost grows (unless LINEAR=0), on the Windows path: sets where every package is
# tiny but Volumo_Data.zip, which takes 100 MB / 1 GB / 3 GB, or holds 100 / 10 000 / 100 000
# files of 1 KiB (times BENCH_SCALE). Each set is installed LINEAR_RUNS times or more (best kept)
# and deleted; the span from Volumo_Data.zip's download to the end of the changes, above that of
# a set whose Volumo_Data.zip holds one tiny file, per MB or per file, is compared with the
# smallest row's.
#
# Usage: bench/install.sh [BUILD_DIR]        (default: build)
# Environment: BENCH_SCALE (1 = about 1.2 GB; 0.1 for a quick run), RUNS (5), WORK (a new folder
# in TMPDIR), PLATFORMS ("win lin"; lin needs root and unshare), LINEAR (1; 0 skips the growth
# rows), LINEAR_RUNS (2).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
driver=$build/bench/bench_install
scale=${BENCH_SCALE:-1}
runs=${RUNS:-5}
platforms=${PLATFORMS:-win lin}

# --- inside the private mount namespace (the Linux manager's run) ----------------------------
if [ "${BENCH_INNER:-}" = 1 ]; then
  work=$BENCH_WORK
  mount --make-rprivate /
  n=0
  for wanted in /usr/local /usr/bin /usr/share/applications /usr/share/doc /etc/udev /var/log; do
    target=$wanted
    while [ ! -d "$target" ]; do target=$(dirname "$target"); done
    n=$((n + 1))
    mkdir -p "$work/layers/$n/upper" "$work/layers/$n/work"
    mount -t overlay overlay -o "lowerdir=$target,upperdir=$work/layers/$n/upper,workdir=$work/layers/$n/work" "$target"
  done
  [ -d /run/sudo ] && mount -t tmpfs -o mode=711 tmpfs /run/sudo
  mkdir -p /usr/local/sbin /etc/udev/rules.d
  printf '#!/bin/sh\nexit 0\n' >/usr/local/sbin/service
  chmod 755 /usr/local/sbin/service
  # A sudo first on PATH that counts its starts, then is the real one.
  mkdir -p "$work/sudobin"
  printf '#!/bin/sh\necho >>"%s/sudo-starts"\nexec %s "$@"\n' "$work" "$(command -v sudo)" >"$work/sudobin/sudo"
  chmod 755 "$work/sudobin/sudo"
  export PATH="$work/sudobin:$PATH"
  for step in "$@"; do
    case $step in
      install) "$driver" install lin "$BENCH_URL/" /usr/local/bin/Lumivex ;;
      change) "$BENCH_CHANGE" ;;
    esac
  done
  exit 0
fi

for tool in nginx curl unzip python3 sha256sum awk; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$driver" ] || { echo "missing: $driver (cmake --build build --target bench_install)" >&2; exit 2; }
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v sudo >/dev/null; then
  platforms=${platforms//lin/}
  echo "not root (or no unshare/sudo): the Linux path is skipped" >&2
fi

work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/bench-install.XXXXXX")}
work=$(cd "$work" && pwd)
mkdir -p "$work"/{www,logs,tmp,bin,home/Desktop}
chmod 755 "$work" "$work/www"
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The script host that makes the Windows shortcuts: writes the shortcut script where the link goes.
cat >"$work/bin/cscript" <<'EOF'
#!/bin/sh
link=$(sed -n 's/^sLinkFile = "\(.*\)"$/\1/p' "$2" | sed 's/""/"/g')
cp "$2" "$link"
EOF
chmod 755 "$work/bin/cscript"

echo "generating the package set (scale $scale) in $work/www"
"$driver" generate "$work/www" "$scale"
sums() { (cd "$work/www" && find -L . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS); }
sums
chmod -R a+rX "$work/www"
echo "served: $(du -sm "$work/www" | cut -f1) MB in $(find "$work/www" -name '*.zip' -type f | wc -l) archives (Lin/ links to Win/)"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  log_format bytes '\$body_bytes_sent \$request_uri';
  access_log $work/logs/access.log bytes;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
EOF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
url="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$url/SHA256SUMS" && break; sleep 0.1; done

win_packages="Common.zip Firmwares.zip Firmwares.ini OEM/lumivex/lumivex.cfg Manuals.zip Profiles.zip Win/Qt.zip Win/Misc.zip
  Win/Showrun.zip Win/Consola2.zip Win/AirLume.zip Win/Volumo.zip Win/Volumo_Data.zip Win/Setup.zip"
lin_packages="Common.zip Firmwares.zip Firmwares.ini OEM/lumivex/lumivex.cfg Manuals.zip Profiles.zip Lin/Qt.zip
  Lin/Showrun.zip OEM/lumivex/Showrun.ico Lin/Consola2.zip OEM/lumivex/Consola2.ico Lin/AirLume.zip OEM/lumivex/AirLume.ico
  Lin/Volumo.zip Lin/Volumo_Data.zip Lin/Setup.zip"

# The shell script: each package downloaded with curl, then unpacked with unzip (or copied).
cat >"$work/script.sh" <<'EOF'
#!/bin/sh
set -e
url=$1; tmp=$2; dest=$3; shift 3
mkdir -p "$tmp" "$dest"
for p in "$@"; do
  f=$tmp/${p##*/}
  curl -sSf -o "$f" "$url/$p"
  case $f in
    *.zip) unzip -q -o "$f" -d "$dest" ;;
    *) cp "$f" "$dest/" ;;
  esac
done
rm -rf "$tmp"
EOF

now_ms() { date +%s%3N; }
load1() { cut -d' ' -f1 /proc/loadavg; }
# Bytes written so far to the block device that holds WORK (after a sync); empty when WORK is on
# no block device of /proc/diskstats (tmpfs, overlay).
disk_dev=$(basename "$(df --output=source "$work" | tail -n 1)")
written() {
  sync
  awk -v d="$disk_dev" '$3 == d { printf "%.0f\n", $10 * 512 }' /proc/diskstats
}
# "<run's output>" of a command, with the bytes it wrote (MB) left in $work/written.
count_written() {
  local before after
  before=$(written)
  "$@"
  after=$(written)
  if [ -n "$before" ] && [ -n "$after" ]; then
    awk -v a="$after" -v b="$before" 'BEGIN { printf "%.1f\n", (a - b) / 1048576 }' >"$work/written"
  else
    echo n/a >"$work/written"
  fi
}
settle() {
  rm -rf "$work/dest" "$work/dl" "$work/unpacked" "$work/cache" "$work/layers" "$work/tmp/LxSetupTemp"
  mkdir -p "$work/dest"
  sync
}

# "<ms> <peak KiB> [<measured ms>]" of one installation by the real manager (from the server's
# folder base, the whole set by default; the measured span when BENCH_MEASURED is set); fails
# loudly.
ours() {
  local platform=$1 base=${2:-$url} out=$work/ours.txt
  mkdir -p "$work/cache"
  if [ "$platform" = win ]; then
    env TMPDIR="$work/tmp" HOME="$work/home" XDG_CACHE_HOME="$work/cache" PATH="$work/bin:$PATH" \
      "$driver" install win "$base/" "$work/dest/Suite" >"$out" 2>"$work/ours.err" || true
  else
    BENCH_INNER=1 BENCH_WORK="$work" BENCH_URL="$url" TMPDIR="$work/tmp" HOME="$work/home" XDG_CACHE_HOME="$work/cache" \
      unshare --mount --propagation private bash "$0" "$build" install >"$out" 2>"$work/ours.err" || true
  fi
  if ! grep -q '^result ok=1' "$out"; then
    echo "the $platform installation failed:" >&2; cat "$out" "$work/ours.err" >&2; exit 1
  fi
  awk '/^result/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } print v["total_ms"], v["peak_kib"], v["measured_ms"] }' "$out"
}

script_run() {
  local platform=$1 start
  local packages=$win_packages
  [ "$platform" = lin ] && packages=$lin_packages
  start=$(now_ms)
  # shellcheck disable=SC2086
  sh "$work/script.sh" "$url" "$work/tmp/script" "$work/dest/Suite" $packages
  echo $(($(now_ms) - start))
}

# The machine's limit: the longer of all downloads alone and all unpacking with both cores.
ideal_run() {
  local platform=$1 start download unpack
  local packages=$win_packages
  [ "$platform" = lin ] && packages=$lin_packages
  mkdir -p "$work/dl"
  start=$(now_ms)
  for p in $packages; do curl -sSf -o "$work/dl/${p##*/}" "$url/$p"; done
  download=$(($(now_ms) - start))
  sync
  start=$(now_ms)
  "$driver" unpack 2 "$work/unpacked" $(ls -S "$work"/dl/*.zip)
  unpack=$(($(now_ms) - start))
  # The other way to use both cores: each archive's entries shared by two threads. The
  # shorter of the two counts.
  rm -rf "$work/unpacked"
  sync
  start=$(now_ms)
  BENCH_SHARE=1 "$driver" unpack 2 "$work/unpacked" $(ls -S "$work"/dl/*.zip)
  shared=$(($(now_ms) - start))
  [ "$shared" -lt "$unpack" ] && unpack=$shared
  echo $((download > unpack ? download : unpack)) "$download" "$unpack"
}

stats() {  # median [min-max] of the numbers on stdin
  sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%.2f [%.2f-%.2f]", m, v[1], v[NR] }'
}

change_one() {  # Showrun changes on the server: a new archive and a new list
  "$driver" regenerate "$work/www" Showrun.zip "${1:-77}" "$scale"
  sums
  chmod -R a+rX "$work/www"
}
export -f sums change_one 2>/dev/null || true

summary=$work/summary.txt
: >"$summary"
for platform in $platforms; do
  echo "== $platform path: $runs runs, alternating"
  : >"$work/r_script"; : >"$work/r_ideal"; : >"$work/peak"; : >"$work/ms_ours"; : >"$work/ms_script"; : >"$work/ms_ideal"
  : >"$work/load"; : >"$work/w_ours"; : >"$work/w_script"; : >"$work/sudos"
  for round in $(seq "$runs"); do
    load=$(load1)
    rm -f "$work/sudo-starts"
    settle; count_written ours "$platform" >"$work/o.txt"; read -r ours_ms peak _ <"$work/o.txt"
    w_ours=$(cat "$work/written")
    sudos=$(cat "$work/sudo-starts" 2>/dev/null | wc -l)
    settle; count_written script_run "$platform" >"$work/s.txt"; script_ms=$(cat "$work/s.txt")
    w_script=$(cat "$work/written")
    settle; read -r ideal_ms dl_ms unpack_ms <<<"$(ideal_run "$platform")"
    echo "round $round (load $load): ours ${ours_ms} ms (peak ${peak} KiB, ${w_ours} MB written," \
         "$sudos sudo), script ${script_ms} ms (${w_script} MB written)," \
         "ideal ${ideal_ms} ms (downloads ${dl_ms}, unpacking ${unpack_ms})"
    echo "$load" >>"$work/load"; echo "$sudos" >>"$work/sudos"
    [ "$w_ours" = n/a ] || echo "$w_ours" >>"$work/w_ours"
    [ "$w_script" = n/a ] || echo "$w_script" >>"$work/w_script"
    echo "$ours_ms $script_ms" | awk '{ print $1 / $2 }' >>"$work/r_script"
    echo "$ours_ms $ideal_ms" | awk '{ print $1 / $2 }' >>"$work/r_ideal"
    echo "$peak" | awk '{ print $1 / 1024 }' >>"$work/peak"
    echo "$ours_ms" >>"$work/ms_ours"; echo "$script_ms" >>"$work/ms_script"; echo "$ideal_ms" >>"$work/ms_ideal"
  done

  # An update after one product changed: the first run fills the cache, the second fetches.
  settle
  if [ "$platform" = win ]; then
    ours win >"$work/o.txt"
    change_one 77
    : >"$work/logs/access.log"
    ours win >"$work/o.txt"
  else
    cat >"$work/change.sh" <<EOF
#!/bin/sh
"$driver" regenerate "$work/www" Showrun.zip 77 "$scale" && cd "$work/www" && find -L . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS && chmod -R a+rX "$work/www" && : >"$work/logs/access.log"
EOF
    chmod 755 "$work/change.sh"
    mkdir -p "$work/cache"
    BENCH_INNER=1 BENCH_WORK="$work" BENCH_URL="$url" BENCH_CHANGE="$work/change.sh" TMPDIR="$work/tmp" HOME="$work/home" \
      XDG_CACHE_HOME="$work/cache" unshare --mount --propagation private bash "$0" "$build" install change install \
      >"$work/update.txt" 2>&1 || true
    [ "$(grep -c '^result ok=1' "$work/update.txt")" = 2 ] || { echo "the Linux update failed" >&2; cat "$work/update.txt" >&2; exit 1; }
  fi
  update_mb=$(awk '{ s += $1 } END { printf "%.1f", s / 1048576 }' "$work/logs/access.log")
  update_list=$(awk '$1 > 100000 { n = $2; sub(".*/", "", n); printf "%s ", n }' "$work/logs/access.log")
  full_mb=$(du -sm "$work/www" | cut -f1)
  change_one 1006   # the original Showrun.zip again (the set is deterministic)

  {
    echo "$platform path ($runs runs, scale $scale, ${full_mb} MB served):"
    echo "  ours / curl-then-unzip script : $(stats <"$work/r_script")"
    echo "  ours / ideal (overlapped)      : $(stats <"$work/r_ideal")"
    echo "  wall time ours / script / ideal (ms): $(stats <"$work/ms_ours" | cut -d' ' -f1) / $(stats <"$work/ms_script" | cut -d' ' -f1) / $(stats <"$work/ms_ideal" | cut -d' ' -f1)"
    echo "  peak memory (MiB)              : $(stats <"$work/peak")"
    echo "  load (1-minute) during the rounds: $(stats <"$work/load")"
    if [ -s "$work/w_ours" ] && [ -s "$work/w_script" ]; then
      echo "  written to $disk_dev (MB) ours / script: $(stats <"$work/w_ours") / $(stats <"$work/w_script")"
    fi
    [ "$platform" = lin ] && echo "  sudo processes started by the installer per run: $(stats <"$work/sudos")"
    echo "  update after one product changed: ${update_mb} MB downloaded (${update_list:-nothing large})"
  } | tee -a "$summary"
done
# --- how the cost grows ------------------------------------------------------------------------
# One set at a time below www/one, served by the same nginx: every package tiny but
# Volumo_Data.zip. What counts is the span from the start of its download to the end of the
# changes (download, digest, unpacking beside the last download, the checks before the changes,
# placing); the final steps (registry, shortcuts, cscript), which do not grow with it and sway
# most with the load, are left out. Leaves "<best span> <worst span> <best whole run> <bytes of
# Volumo_Data.zip>" in $work/one.txt: of LINEAR_RUNS installations, or more for a short one (up
# to 7, until 3 s were measured).
linear_runs=${LINEAR_RUNS:-2}
measure_one() {  # kind (mb|files), amount
  local best= worst= whole= ms span count=0 spent=0
  rm -rf "$work/www/one"
  "$driver" generate-one "$work/www/one" "$1" "$2"
  (cd "$work/www/one" && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS)
  chmod -R a+rX "$work/www/one"
  while [ "$count" -lt "$linear_runs" ] || { [ "$spent" -lt 3000 ] && [ "$count" -lt 7 ]; }; do
    settle
    BENCH_MEASURED=Volumo_Data ours win "$url/one" >"$work/o.txt"
    read -r ms _ span <"$work/o.txt"
    [ "${span:--1}" -ge 0 ] || { echo "no measured span in: $(cat "$work/o.txt")" >&2; exit 1; }
    if [ -z "$best" ] || [ "$span" -lt "$best" ]; then best=$span; fi
    if [ -z "$worst" ] || [ "$span" -gt "$worst" ]; then worst=$span; fi
    if [ -z "$whole" ] || [ "$ms" -lt "$whole" ]; then whole=$ms; fi
    count=$((count + 1)); spent=$((spent + ms))
  done
  echo "$best $worst $whole $(stat -c %s "$work/www/one/Win/Volumo_Data.zip")" >"$work/one.txt"
  rm -rf "$work/www/one"
  settle
}
if [ "${LINEAR:-1}" != 0 ]; then
  echo "== growth: Windows path, one measured archive (Volumo_Data.zip) among tiny packages"
  measure_one files 1
  read -r base_ms base_worst _ <"$work/one.txt"
  noise=$((base_worst - base_ms))
  echo "base: span ${base_ms} ms, worst ${base_worst} ms (Volumo_Data.zip holding one file)"
  rows=$work/rows
  : >"$rows"
  for mb in 100 1024 3072; do
    n=$(awk -v m="$mb" -v s="$scale" 'BEGIN { n = int(m * s + 0.5); print n < 1 ? 1 : n }')
    measure_one mb "$n"
    read -r ms _ whole bytes <"$work/one.txt"
    echo "package of about $n MB: span ${ms} ms, whole run ${whole} ms"
    echo "mb $n $ms $whole $bytes" >>"$rows"
  done
  for files in 100 10000 100000; do
    n=$(awk -v f="$files" -v s="$scale" 'BEGIN { n = int(f * s + 0.5); print n < 1 ? 1 : n }')
    measure_one files "$n"
    read -r ms _ whole _ <"$work/one.txt"
    echo "archive of $n files: span ${ms} ms, whole run ${whole} ms"
    echo "files $n $ms $whole" >>"$rows"
  done
  {
    echo "growth (Windows path, best of at least $linear_runs, scale $scale): span from the measured archive's download to"
    echo "  the end of the changes; cost = span above the base set's ${base_ms} ms (its runs spread over ${noise} ms)"
    # The cost of each row per MB (of the package as served) or per file, and its ratio to the
    # smallest row's of its kind that is not within the noise: near 1 or below is linear, well
    # above 1 superlinear. A row whose span above the base is within twice the base runs'
    # spread says little and is no yardstick.
    awk -v base="$base_ms" -v noise="$noise" '
      $1 == "mb"    { cost = ($3 - base) / ($5 / 1048576); unit = "ms/MB";   label = sprintf("package %6.0f MB", $5 / 1048576) }
      $1 == "files" { cost = ($3 - base) * 1000 / $2;      unit = "us/file"; label = sprintf("archive %6d files", $2) }
      { noisy = $3 - base < 2 * noise
        if (!($1 in first) && !noisy && cost > 0) first[$1] = cost
        ratio = ($1 in first) ? sprintf("%.2f", cost / first[$1]) : "n/a"
        printf "  %s: whole run %6d ms, span %6d ms, %6d above base, %8.2f %s, x%s of the smallest row%s\n", label, $4,
          $3, $3 - base, cost, unit, ratio, noisy ? " (within the noise)" : "" }
    ' "$rows"
  } | tee -a "$summary"
fi
echo
echo "== summary"
cat "$summary"
