#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (Debug; any undefined behaviour ends the program) into its own folder and
# runs the whole test suite there. Benchmarks and the libFuzzer programs are
# left out of this build; the fuzz corpora still run as tests.
# Usage: scripts/sanitize.sh [build folder]   (default: build-san)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${1:-build-san}
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$SAN" -DCMAKE_CXX_FLAGS="$SAN" \
  -DCMAKE_EXE_LINKER_FLAGS="$SAN" -DCMAKE_SHARED_LINKER_FLAGS="$SAN" \
  -DCMAKE_MODULE_LINKER_FLAGS="$SAN" \
  -DKX_BUILD_BENCH=OFF -DKX_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
# Leaks are reported except those whose allocation lies wholly inside the
# system's libraries (Qt, fontconfig, the browser engine): see the file.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The site client's programs load Qt WebEngine, whose own code frees some of
# its objects with a sized delete of another type; ASan's check for that is
# off for those programs only. Everything else runs with every check.
status=0
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 600 -E '^site\.' || status=$?
ASAN_OPTIONS="$ASAN_OPTIONS:new_delete_type_mismatch=0" \
  ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 600 -R '^site\.' || status=$?
exit $status
