#!/usr/bin/env bash
# The test command: installs what is missing, builds every configuration (Linux, the
# sanitizers, the fuzz targets, Windows) and runs every suite, ending with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/lib/install.sh
. scripts/lib/wine.sh

FUZZ_SECONDS=${FUZZ_SECONDS:-20}
JOBS=$(nproc)
LOGS=$ROOT/build/logs
PASSED=0
FAILED=0
FAILED_SUITES=()

install_missing_packages "$ROOT" || { echo "package installation failed"; exit 1; }
mkdir -p "$LOGS"

record() { # suite passed failed
    PASSED=$((PASSED + $2))
    FAILED=$((FAILED + $3))
    [ "$3" -eq 0 ] || FAILED_SUITES+=("$1")
    echo "== $1: $2 passed, $3 failed"
}

# --- build: each configuration once, all at the same time -----------------------------
build() { # preset [targets...]
    local preset=$1
    shift
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --preset "$preset" >"$LOGS/configure-$preset.log" 2>&1 &&
        cmake --build --preset "$preset" -j "$JOBS" "${targets[@]}" >"$LOGS/build-$preset.log" 2>&1
}
PRESETS=(linux-release linux-asan linux-tsan linux-fuzz windows)
declare -A BUILD_PID
for p in "${PRESETS[@]}"; do
    case $p in
        linux-tsan) build "$p" unit_tests & ;;
        *) build "$p" & ;;
    esac
    BUILD_PID[$p]=$!
done
declare -A BUILT
for p in "${PRESETS[@]}"; do
    if wait "${BUILD_PID[$p]}"; then
        BUILT[$p]=1
        record "build $p" 1 0
    else
        BUILT[$p]=0
        record "build $p" 0 1
        tail -n 60 "$LOGS/configure-$p.log" "$LOGS/build-$p.log" 2>/dev/null
    fi
done

# --- style -----------------------------------------------------------------------------
mapfile -t SOURCES < <(git ls-files '*.cpp' '*.h')
if [ ${#SOURCES[@]} -gt 0 ] && ! clang-format --dry-run --Werror "${SOURCES[@]}" >"$LOGS/format.log" 2>&1; then
    record "clang-format" 0 1
    head -n 40 "$LOGS/format.log"
else
    record "clang-format" 1 0
fi

# --- ctest suites ----------------------------------------------------------------------
run_ctest() { # name build-dir
    local log=$LOGS/ctest-$1.log
    ctest --test-dir "$2" -j "$JOBS" --output-on-failure --no-tests=error >"$log" 2>&1
    local line total failed
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        tail -n 40 "$log"
        record "$1" 0 1
        return
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    [ "$failed" -eq 0 ] || grep -E -A3 '(\*\*\*Failed|\*\*\*Timeout|Exception| Failed )' "$log" | head -n 80
    record "$1" $((total - failed)) "$failed"
}

# gtest's own summary, for programs run outside ctest.
run_gtest() { # name log command...
    local name=$1 log=$2
    shift 2
    "$@" >"$log" 2>&1 </dev/null
    local rc=$? pass fail
    pass=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | sed -E 's/.*\] ([0-9]+) test.*/\1/' | tail -n 1)
    fail=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | sed -E 's/.*\] ([0-9]+) test.*/\1/' | tail -n 1)
    pass=${pass:-0}
    fail=${fail:-0}
    if [ "$rc" -ne 0 ] && [ "$fail" -eq 0 ]; then fail=1; fi
    [ "$fail" -eq 0 ] || { grep -E '^\[  FAILED  \]|Failure|error:' "$log" | head -n 60; tail -n 20 "$log"; }
    record "$name" "$pass" "$fail"
}

[ "${BUILT[linux-release]}" = 1 ] && run_ctest "linux" build/linux-release
[ "${BUILT[linux-asan]}" = 1 ] && ASAN_OPTIONS=detect_leaks=1 run_ctest "linux asan+ubsan" build/linux-asan
if [ "${BUILT[linux-tsan]}" = 1 ]; then
    # The concurrency cases, under ThreadSanitizer.
    run_gtest "linux tsan" "$LOGS/tsan.log" env TSAN_OPTIONS=halt_on_error=1 \
        build/linux-tsan/bin/unit_tests --gtest_filter='*Concurrent*:*Stress*'
fi

# --- Windows, under wine ---------------------------------------------------------------
if [ "${BUILT[windows]}" = 1 ]; then
    # A subshell, so that the wine and PulseAudio environment stays inside; it hands its
    # counts back through a file.
    (
        PASSED=0 FAILED=0 FAILED_SUITES=()
        export WINEPREFIX=$(mktemp -d /tmp/sonvane-wine.XXXXXX)
        . scripts/lib/pulse.sh
        pulse_start >/dev/null 2>&1 || echo "no private PulseAudio for the Windows suites"
        wine_up || echo "wine prefix did not boot"
        run_gtest "windows unit (wine)" "$LOGS/wine-unit.log" wine build/windows/bin/unit_tests.exe
        for t in tests/windows/*.sh; do
            [ -f "$t" ] || continue
            name=$(basename "$t" .sh)
            if BIN_DIR=$ROOT/build/windows/bin SOURCE_DIR=$ROOT LINUX_BIN_DIR=$ROOT/build/linux-release/bin \
                timeout 600 bash "$t" >"$LOGS/wine-$name.log" 2>&1 </dev/null; then
                record "windows $name" 1 0
            else
                tail -n 40 "$LOGS/wine-$name.log"
                record "windows $name" 0 1
            fi
        done
        wine_down
        pulse_stop
        rm -rf "$WINEPREFIX"
        echo "$PASSED $FAILED ${FAILED_SUITES[*]:-}" >"$LOGS/wine.counts"
    )
    read -r wine_passed wine_failed rest <"$LOGS/wine.counts"
    PASSED=$((PASSED + wine_passed))
    FAILED=$((FAILED + wine_failed))
    [ -z "${rest:-}" ] || FAILED_SUITES+=("$rest")
fi

# --- fuzz targets, a short run each, side by side ---------------------------------------
if [ "${BUILT[linux-fuzz]}" = 1 ]; then
    declare -A FUZZ_PID
    for f in build/linux-fuzz/bin/fuzz_*; do
        [ -x "$f" ] || continue
        name=$(basename "$f")
        corpus=$(mktemp -d /tmp/sonvane-fuzz.XXXXXX)
        seeds=fuzz/corpus/${name#fuzz_}
        [ -d "$seeds" ] || seeds=""
        "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 "$corpus" ${seeds:+"$seeds"} \
            >"$LOGS/$name.log" 2>&1 </dev/null &
        FUZZ_PID[$name]=$!
    done
    for name in "${!FUZZ_PID[@]}"; do
        if wait "${FUZZ_PID[$name]}"; then
            record "$name" 1 0
        else
            tail -n 40 "$LOGS/$name.log"
            record "$name" 0 1
        fi
    done
    rm -rf /tmp/sonvane-fuzz.*
fi

[ ${#FAILED_SUITES[@]} -eq 0 ] || echo "Failed: ${FAILED_SUITES[*]}"
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
