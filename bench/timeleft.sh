#!/usr/bin/env bash
# How true "time left" is: whole installations by the real manager from a throttled server.
#
# Generates the realistic package set of bench_install at a small scale, publishes its
# SHA256SUMS with the "# size BYTES PATH" lines a signed release carries, and serves it from a
# private nginx on 127.0.0.1 at a fixed rate per connection (nginx's limit_rate). RUNS times, it
# runs a whole installation (bench_install install win|lin, with BENCH_TIMELEFT set), which
# records every overall progress line: its time, the bar and the time left it shows. Afterwards
# the real time left of each line is known (the run's end minus its time), and the script prints
# the error of the shown time left at 20 %, 50 % and 80 % of the run (of its duration), as
# (shown - real) / real, and fails when one of them is beyond LIMIT (25 %).
#
# Usage: bench/timeleft.sh [BUILD_DIR]       (default: build)
# Environment: BENCH_SCALE (0.1: about 120 MB served), RATE (nginx rate, 3m), LATE_RATE (a rate
# for the largest package, Volumo_Data.zip, to change the rate in the middle of the run; off by
# default), RUNS (2), PLATFORMS ("win lin"; lin needs root, unshare and sudo), LIMIT (25),
# WORK (a new folder in TMPDIR), KEEP=1 keeps each run's records in WORK.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
driver=$build/bench/bench_install
scale=${BENCH_SCALE:-0.1}
rate=${RATE:-3m}
late_rate=${LATE_RATE:-}
runs=${RUNS:-2}
platforms=${PLATFORMS:-win lin}
limit=${LIMIT:-25}

for tool in nginx curl python3 sha256sum awk; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$driver" ] || { echo "missing: $driver (cmake --build build --target bench_install)" >&2; exit 2; }
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v sudo >/dev/null; then
  platforms=${platforms//lin/}
  echo "not root (or no unshare/sudo): the Linux path is skipped" >&2
fi

work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/bench-timeleft.XXXXXX")}
work=$(cd "$work" && pwd)
mkdir -p "$work"/{www,logs,tmp,bin,home/Desktop,records}
chmod 755 "$work" "$work/www"
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "records kept in $work/records"; rm -rf "$work/www" "$work/dest" "$work/layers" "$work/cache"
  else rm -rf "$work"; fi
}
trap cleanup EXIT

# The script host that makes the Windows shortcuts: writes the shortcut script where the link goes.
cat >"$work/bin/cscript" <<'SCRIPT'
#!/bin/sh
link=$(sed -n 's/^sLinkFile = "\(.*\)"$/\1/p' "$2" | sed 's/""/"/g')
cp "$2" "$link"
SCRIPT
chmod 755 "$work/bin/cscript"

echo "generating the package set (scale $scale) in $work/www"
"$driver" generate "$work/www" "$scale"
(cd "$work/www" && find -L . -type f ! -name SHA256SUMS -printf '%P\n' | sort >../files.txt &&
  xargs -a ../files.txt -d '\n' sha256sum >SHA256SUMS &&
  xargs -a ../files.txt -d '\n' stat -L --printf '# size %s %n\n' >>SHA256SUMS)
chmod -R a+rX "$work/www"
echo "served: $(du -smL "$work/www" | cut -f1) MB at $rate per connection${late_rate:+, Volumo_Data.zip at $late_rate}"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
late=
[ -n "$late_rate" ] && late="location ~ Volumo_Data\\.zip\$ { limit_rate $late_rate; }"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  sendfile on;
  limit_rate $rate;
  server { listen 127.0.0.1:$port; root $work/www; $late }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
url="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$url/SHA256SUMS" && break; sleep 0.1; done

settle() {
  rm -rf "$work/dest" "$work/cache" "$work/layers" "$work/tmp/LxSetupTemp"
  mkdir -p "$work/dest" "$work/cache"
  sync
}

# One installation; its records go to the file $2.
run() {
  local platform=$1 out=$2
  if [ "$platform" = win ]; then
    env BENCH_TIMELEFT=1 TMPDIR="$work/tmp" HOME="$work/home" XDG_CACHE_HOME="$work/cache" PATH="$work/bin:$PATH" \
      "$driver" install win "$url/" "$work/dest/Suite" >"$out" 2>"$work/run.err" || true
  else
    env BENCH_TIMELEFT=1 BENCH_INNER=1 BENCH_WORK="$work" BENCH_URL="$url" TMPDIR="$work/tmp" HOME="$work/home" \
      XDG_CACHE_HOME="$work/cache" unshare --mount --propagation private bash "$here/install.sh" "$build" install \
      >"$out" 2>"$work/run.err" || true
  fi
  if ! grep -q '^result ok=1' "$out"; then
    echo "the $platform installation failed:" >&2; cat "$out" "$work/run.err" >&2; exit 1
  fi
}

# The error of the time left shown at 20, 50 and 80 % of the run, from the records
# "progress <ms> <bar %> <seconds left>" and "result ... total_ms=<n>": at each point the last
# line shown up to then counts, its time left against the run's end.
errors() {
  awk -v limit="$limit" '
    $1 == "progress" { n++; t[n] = $2; bar[n] = $3; left[n] = $4 }
    $1 == "result" { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "total_ms") total = kv[2] } }
    END {
      bad = 0; line = ""
      split("20 50 80", points, " ")
      for (p = 1; p <= 3; p++) {
        at = total * points[p] / 100; k = 0
        for (i = 1; i <= n; i++) if (t[i] <= at) k = i
        if (k == 0 || left[k] < 0) { line = line sprintf("  %s%%: none shown", points[p]); bad = 1; continue }
        real = (total - t[k]) / 1000
        err = (left[k] - real) / real * 100
        if (err > limit || err < -limit) bad = 1
        line = line sprintf("  %s%%: %ds shown, %.1fs real, %+.0f%%", points[p], left[k], real, err)
      }
      first = -1
      for (i = 1; i <= n; i++) if (left[i] >= 0) { first = t[i]; break }
      printf "run %.1f s, first time left at %.0f%%;%s\n", total / 1000, first < 0 ? -1 : first * 100 / total, line
      exit bad
    }'
}

failed=0
summary=$work/summary.txt
: >"$summary"
for platform in $platforms; do
  for round in $(seq "$runs"); do
    settle
    record=$work/records/$platform-$round.txt
    run "$platform" "$record"
    line=$(errors <"$record") || failed=1
    echo "$platform round $round: $line" | tee -a "$summary"
  done
done
echo
echo "== summary (scale $scale, $rate${late_rate:+ then $late_rate for Volumo_Data.zip}, limit ±$limit %)"
cat "$summary"
exit $failed
