#!/usr/bin/env bash
# Builds the installer and its tests with AddressSanitizer in their own build folder and runs
# the whole test suite with the leak checker on. A leak, in a test or in an installer that a
# test starts, ends that process with a non-zero status, so the test reports it.
#
#   tools/check-leaks.sh [build folder]     (default: build-asan beside build/)
#
# Leaks that belong to Qt or to the system's libraries are listed, with their reason, in
# tools/lsan-suppressions.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-asan}
jobs=${JOBS:-2}

launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
cmake --build "$build" -j"$jobs"

# Full stacks, so that a suppression can name the library a leak starts in (Qt and its plugins
# have no frame pointers). A small quarantine keeps freed memory from counting against the
# peak memory that the download test bounds.
export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:quarantine_size_mb=16
export LSAN_OPTIONS="suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0"
cd "$build"
ctest --output-on-failure -j"$jobs"
