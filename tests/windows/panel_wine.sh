#!/usr/bin/env bash
# sonvane.exe under wine against the Linux virtual hub (Winsock to 127.0.0.1) and the private
# PulseAudio that wine's Core Audio reaches: discovery, the endpoint list, the screen, a knob
# failure that wine's missing policy object causes, and the same as a service.
# Runs in a booted prefix (WINEPREFIX) with BIN_DIR, LINUX_BIN_DIR and a PulseAudio running.
set -u
: "${WINEPREFIX:?}" "${BIN_DIR:?}" "${LINUX_BIN_DIR:?}"
export WINEDEBUG=-all LC_ALL=C.UTF-8
WORK=$(mktemp -d /tmp/sonvane-panel-wine.XXXXXX)
FOLDER="$WINEPREFIX/drive_c/Program Files/Sonvane Panel Test"
EXE='C:\Program Files\Sonvane Panel Test\sonvane.exe'
LOG=$WINEPREFIX/drive_c/ProgramData/Tarnwick/Sonvane/log.txt
KEY='HKLM\Software\Tarnwick\Tarn-Sonvane'
SCREEN=TSCRN016-6E7F8
PASSED=0
FAILED=0
PIDS=()

sonvane() { wine "$EXE" "$@" 2>/dev/null </dev/null | tr -d '\r'; }

cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    sonvane -stop >/dev/null
    sonvane -uninstall >/dev/null
    wine reg delete "$KEY" /f >/dev/null 2>&1
    rm -rf "$FOLDER" "$WORK"
    rm -f "$LOG"
}
trap cleanup EXIT

check() { # name expected actual
    if [ "$2" == "$3" ]; then
        PASSED=$((PASSED + 1))
    else
        FAILED=$((FAILED + 1))
        echo "FAIL $1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -n 20
    fi
}
yes_if() { "$@" && echo yes || echo no; }

# Starts a virtual hub; sets <prefix>_PID, _HTTP and _CONTROL.
start_hub() { # prefix
    local ready=$WORK/$1.ready
    "$LINUX_BIN_DIR/tarn-virtualhub" --port 0 --control-port 0 --no-tui --ready-file "$ready" \
        >"$WORK/$1.log" 2>&1 &
    printf -v "$1_PID" %s $!
    PIDS+=($!)
    for _ in $(seq 1 200); do
        grep -q '^control=' "$ready" 2>/dev/null && break
        sleep 0.05
    done
    printf -v "$1_HTTP" %s "$(sed -n 's/^http=//p' "$ready")"
    printf -v "$1_CONTROL" %s "$(sed -n 's/^control=//p' "$ready")"
}

# One control-channel command; prints its data lines, fails on an error reply.
ctl() { # port command...
    local fd head n line
    exec {fd}<>"/dev/tcp/127.0.0.1/$1" || return 1
    shift
    printf '%s\n' "$*" >&"$fd"
    read -r -t 5 head <&"$fd" || { exec {fd}>&-; return 1; }
    case $head in
        OK*) n=${head#OK } ;;
        *) exec {fd}>&-; echo "$head" >&2; return 1 ;;
    esac
    for ((; n > 0; n--)); do read -r -t 5 line <&"$fd" && printf '%s\n' "$line"; done
    exec {fd}>&-
}

wait_for_log() { # fixed text, seconds
    for _ in $(seq 1 $((${2:-40} * 10))); do
        grep -qF -- "$1" "$LOG" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
logged() { grep -qF -- "$1" "$LOG" 2>/dev/null; }

# The screen a text on the first line gives, drawn on a hub of its own.
start_hub REF
reference_screen() { # first line text (plain ASCII letters)
    curl -s "http://127.0.0.1:$REF_HTTP/bySerial/$SCREEN/api/display/command?command=Z" >/dev/null
    curl -s "http://127.0.0.1:$REF_HTTP/bySerial/$SCREEN/api/display/command?command=1T0,8,3,$1%1B" \
        >/dev/null
    ctl "$REF_CONTROL" screen
}

mkdir -p "$FOLDER"
cp "$BIN_DIR/sonvane.exe" "$FOLDER/"
wine reg delete "$KEY" /f >/dev/null 2>&1
rm -f "$LOG"

# --- console run ----------------------------------------------------------------------
start_hub HUB
wine reg add "$KEY" /v address /t REG_SZ /d "http://127.0.0.1:$HUB_HTTP" /f >/dev/null 2>&1
wine "$EXE" </dev/null >"$WORK/console.txt" 2>&1 &
CONSOLE_PID=$!
PIDS+=($CONSOLE_PID)

# Under wine the dispatcher request may take 10 s to fail before the console run starts.
check "discovery completes" yes "$(yes_if wait_for_log 'All set, now running...' 60)"
check "found hub" yes "$(yes_if logged 'found hubTHUBETH1-0A1B2')"
check "found the knob module" yes "$(yes_if logged 'found Tarn-KnobDeck : TKNDCK01-3C4D5')"
for name in 'Speakers (USB Audio)' 'Headphones (High Definition Audio Device)' \
    'Line Out (2- Dock)'; do
    check "endpoint listed: $name" yes \
        "$(yes_if grep -qE "^[^ ]+  [0-9]+-$(sed 's/[()]/\\&/g' <<<"$name")$" "$LOG")"
done

# Wine's default render endpoint is its "PulseAudio" device, whatever PulseAudio's default.
EXPECTED=$(reference_screen PulseAudio)
for _ in $(seq 1 100); do
    [ "$(ctl "$HUB_CONTROL" screen)" == "$EXPECTED" ] && break
    sleep 0.1
done
check "screen shows wine's default endpoint" "$EXPECTED" "$(ctl "$HUB_CONTROL" screen)"

# Wine has no policy-configuration object: the knob's failure is logged, and the loop goes on.
ctl "$HUB_CONTROL" turn 1 1 >/dev/null
check "knob 1 failure is logged" yes "$(yes_if wait_for_log '0x80040154' 20)"
decoder_at_zero() {
    for _ in $(seq 1 50); do
        [ "$(ctl "$HUB_CONTROL" get knob.quadratureDecoder1.currentValue)" = 0 ] && return 0
        sleep 0.1
    done
    return 1
}
check "decoder back at 0" yes "$(yes_if decoder_at_zero)"
sleep 1
check "still running after the failure" yes "$(yes_if kill -0 "$CONSOLE_PID")"
ctl "$HUB_CONTROL" turn 1 -1 >/dev/null
sleep 1
check "still running after another turn" yes "$(yes_if kill -0 "$CONSOLE_PID")"
kill "$CONSOLE_PID" 2>/dev/null
wait "$CONSOLE_PID" 2>/dev/null

# --- service run ----------------------------------------------------------------------
rm -f "$LOG"
out=$(sonvane -hub "http://127.0.0.1:$HUB_HTTP" -install -start)
check "service installed and started" yes "$(yes_if grep -qF 'Service started successfully.' <<<"$out")"
check "service discovers the panel" yes "$(yes_if wait_for_log 'All set, now running...' 40)"
check "service runs in service mode" yes "$(yes_if logged 'Running in service mode.')"
out=$(sonvane -stop)
check "service stops" yes "$(yes_if grep -qF 'Service stopped successfully' <<<"$out")"
check "service logs its stop" yes "$(yes_if wait_for_log 'Stopping execution' 20)"
sonvane -uninstall >/dev/null

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
