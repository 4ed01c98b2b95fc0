#!/usr/bin/env bash
# Download throughput and memory of CDownloadManager against curl.
#
# Serves a file of random bytes from a private nginx on 127.0.0.1 and downloads it RUNS times,
# alternating `curl -o` and bench_download (CDownloadManager driven the way the installation
# drives it: without a published list it does not hash), then once more per run with an
# expected digest to check. Prints the median throughput of each, the ratios to curl and the
# peak resident memory. Finally downloads a sparse file of BIG_MIB once with each, to show that
# the driver's memory does not grow with the size of the download.
#
# Usage: bench/download.sh [BUILD_DIR]       (default: build)
# Environment: SIZE_MIB (1024), RUNS (5), BIG_MIB (3072, 0 to skip), WORK (a new folder in TMPDIR)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
driver=$build/bench/bench_download
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-5}
big_mib=${BIG_MIB:-3072}

for tool in nginx curl /usr/bin/time python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$driver" ] || { echo "missing: $driver (build the project first)" >&2; exit 2; }

work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/bench-download.XXXXXX")}
mkdir -p "$work"/{www,dest,logs,tmp}
chmod 755 "$work" "$work/www"   # nginx workers started by root read as an unprivileged user
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<EOF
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
  server { listen 127.0.0.1:$port; root $work/www; }
}
EOF

echo "making $size_mib MiB of random bytes in $work"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/www/package.bin"
digest=$(sha256sum "$work/www/package.bin" | cut -d' ' -f1)
if [ "$big_mib" -gt 0 ]; then
  truncate -s $((big_mib * 1024 * 1024)) "$work/www/big.bin"   # sparse: takes no space to serve
fi

nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/package.bin" -r 0-0 2>/dev/null && break
  sleep 0.1
done
url="http://127.0.0.1:$port/package.bin"

# Runs one download under /usr/bin/time; prints "<seconds> <peak RSS kB>".
measure() {
  local out=$work/time.txt
  /usr/bin/time -o "$out" -f "%e %M" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" || {
    cat "$work/stdout.txt" >&2
    echo "failed: $*" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  cat "$out"
}
settle() {
  rm -f "$work"/dest/* "$work"/dest/.[!.]* 2>/dev/null || true
  sync
}

curl_times=(); ours_times=(); check_times=()
curl_rss=0; ours_rss=0; check_rss=0
for i in $(seq "$runs"); do
  settle
  read -r t m < <(measure curl -sSf -o "$work/dest/package.bin" "$url")
  curl_times+=("$t"); [ "$m" -gt "$curl_rss" ] && curl_rss=$m
  settle
  read -r t m < <(measure "$driver" "$url" "$work/dest")
  ours_times+=("$t"); [ "$m" -gt "$ours_rss" ] && ours_rss=$m
  settle
  read -r t m < <(measure "$driver" "$url" "$work/dest" --expect "$digest")
  check_times+=("$t"); [ "$m" -gt "$check_rss" ] && check_rss=$m
  echo "run $i: curl ${curl_times[-1]} s, downloader ${ours_times[-1]} s, with digest check ${check_times[-1]} s"
done
settle

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mc=$(median "${curl_times[@]}")
mo=$(median "${ours_times[@]}")
mk=$(median "${check_times[@]}")
echo
echo "file: $size_mib MiB, $runs runs each, destination $work/dest"
awk -v s="$size_mib" -v c="$mc" -v o="$mo" -v k="$mk" -v rc="$curl_rss" -v ro="$ours_rss" -v rk="$check_rss" 'BEGIN {
  printf "curl             median %6.2f s  %7.1f MiB/s  peak RSS %6.1f MiB\n", c, s / c, rc / 1024
  printf "downloader       median %6.2f s  %7.1f MiB/s  peak RSS %6.1f MiB\n", o, s / o, ro / 1024
  printf "+ digest check   median %6.2f s  %7.1f MiB/s  peak RSS %6.1f MiB\n", k, s / k, rk / 1024
  printf "throughput ratio downloader/curl: %.2f   with digest check: %.2f\n", c / o, c / k
}'

if [ "$big_mib" -gt 0 ]; then
  big="http://127.0.0.1:$port/big.bin"
  read -r tc mc < <(measure curl -sSf -o "$work/dest/big.bin" "$big")
  settle
  read -r t m < <(measure "$driver" "$big" "$work/dest")
  settle
  awk -v s="$big_mib" -v tc="$tc" -v mc="$mc" -v t="$t" -v m="$m" 'BEGIN {
    printf "%d MiB, once: curl %.2f s (%.1f MiB/s, peak RSS %.1f MiB), downloader %.2f s (%.1f MiB/s, peak RSS %.1f MiB)\n",
      s, tc, s / tc, mc / 1024, t, s / t, m / 1024 }'
fi
