#!/usr/bin/env bash
# Start-up of the installer on a virtual X display: how soon its window appears, against a
# trivial Qt dialog, and how it copes with a server that misbehaves on the start-up files.
#
# Starts Xvfb (1280x800) on a free display, then RUNS times, alternating, starts the trivial
# dialog and the installer (against a local server with the test brand's files) and times each
# from its start to the mapping of its first window. Prints the best and median times and the
# median processor time of each, and fails when the ratio of the median times exceeds LIMIT. Then starts the installer once per fault mode of the
# server and checks that it comes to the expected window (the no-internet message for a bad
# brand ini, the wizard for a bad logo) within 1280x800, with its peak memory and what it wrote
# to its temporary folder.
#
# Usage: bench/startup.sh [BUILD_DIR]          (default: build)
# Environment: RUNS (21), LIMIT (1.5), FAULTS (1; 0 skips the fault modes, the dribbling one
# takes the full 60 s start-up deadline), MEM_MIB (extra peak memory allowed over an ordinary
# start in a fault mode, 64), BASELINE (another build of the installer, timed in the same
# rounds for comparison; none by default)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
driver=$build/bench/startup_window
dialog=$build/bench/trivial_dialog
setup=$build/setup_win_lumivex
runs=${RUNS:-21}
baseline=${BASELINE:-}
limit=${LIMIT:-1.5}
faults=${FAULTS:-1}
mem_mib=${MEM_MIB:-64}

command -v Xvfb >/dev/null || { echo "missing: Xvfb" >&2; exit 2; }
for f in "$driver" "$dialog" "$setup"; do
  [ -x "$f" ] || { echo "missing: $f (build the project first)" >&2; exit 2; }
done

display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 2; }
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
export DISPLAY=:$display

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One start of each first, so that both find the libraries and fonts in the page cache.
"$driver" "$dialog" >/dev/null
"$driver" "$setup" >/dev/null

dialog_times=()
setup_times=()
dialog_cpu=()
setup_cpu=()
baseline_times=()
setup_rss=0
for _ in $(seq "$runs"); do
  line=$("$driver" "$dialog")
  dialog_times+=("$(echo "$line" | field window_ms)")
  dialog_cpu+=("$(echo "$line" | field cpu_ms)")
  line=$("$driver" "$setup")
  case $line in *'title="Install Tool"'*) ;; *) echo "installer: no wizard: $line" >&2; exit 1 ;; esac
  setup_times+=("$(echo "$line" | field window_ms)")
  setup_cpu+=("$(echo "$line" | field cpu_ms)")
  rss=$(echo "$line" | field peak_rss_kib)
  [ "$rss" -gt "$setup_rss" ] && setup_rss=$rss
  if [ -n "$baseline" ]; then
    baseline_times+=("$("$driver" "$baseline" | field window_ms)")
  fi
done
best() { sort -n | head -1; }
dialog_best=$(printf '%s\n' "${dialog_times[@]}" | best)
setup_best=$(printf '%s\n' "${setup_times[@]}" | best)
dialog_median=$(printf '%s\n' "${dialog_times[@]}" | median)
setup_median=$(printf '%s\n' "${setup_times[@]}" | median)
dialog_cpu_median=$(printf '%s\n' "${dialog_cpu[@]}" | median)
setup_cpu_median=$(printf '%s\n' "${setup_cpu[@]}" | median)
ratio_best=$(awk -v a="$setup_best" -v b="$dialog_best" 'BEGIN { printf "%.2f", a / b }')
ratio=$(awk -v a="$setup_median" -v b="$dialog_median" 'BEGIN { printf "%.2f", a / b }')
ratio_cpu=$(awk -v a="$setup_cpu_median" -v b="$dialog_cpu_median" 'BEGIN { printf "%.2f", a / b }')
echo "window appears after ($runs runs each, ms):"
echo "  trivial dialog  best $dialog_best  median $dialog_median  processor time (median) $dialog_cpu_median"
echo "  installer       best $setup_best  median $setup_median  processor time (median) $setup_cpu_median"
echo "  all runs, dialog:    ${dialog_times[*]}"
echo "  all runs, installer: ${setup_times[*]}"
echo "ratio installer/dialog: median $ratio (limit $limit), best $ratio_best, processor time $ratio_cpu"
echo "installer peak RSS $((setup_rss / 1024)) MiB"
if [ -n "$baseline" ]; then
  echo "baseline $baseline: median $(printf '%s\n' "${baseline_times[@]}" | median) ms; all runs: ${baseline_times[*]}"
fi
status=0
awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }' || { echo "FAIL: ratio above $limit"; status=1; }

if [ "$faults" != 0 ]; then
  echo "fault modes of the server (one start each):"
  for mode in endless-ini oversized-ini dribbling-ini logo-bomb large-logo; do
    case $mode in *-ini) want=ERROR ;; *) want="Install Tool" ;; esac
    line=$("$driver" "$setup" --mode "$mode" --timeout-ms 120000) || true
    echo "  $line"
    size=$(echo "$line" | field size)
    rss=$(echo "$line" | field peak_rss_kib)
    temp=$(echo "$line" | field temp_bytes)
    case $line in *"title=\"$want\""*) ;; *) echo "  FAIL: expected the window \"$want\""; status=1; continue ;; esac
    if [ "${size%x*}" -gt 1280 ] || [ "${size#*x}" -gt 800 ]; then echo "  FAIL: $size does not fit 1280x800"; status=1; fi
    if [ "$rss" -gt $((setup_rss + mem_mib * 1024)) ]; then echo "  FAIL: peak memory $rss KiB"; status=1; fi
    if [ "$temp" -gt $((9 * 1024 * 1024)) ]; then echo "  FAIL: $temp bytes in the temporary folder"; status=1; fi
  done
fi
exit $status
