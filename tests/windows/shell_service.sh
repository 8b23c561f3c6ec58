#!/usr/bin/env bash
# sonvane.exe as a Windows service under wine's own Service Control Manager: install, start
# (a real service process), stop, the exit code without an address, uninstall.
# Runs in a booted prefix (WINEPREFIX) with BIN_DIR pointing at the Windows build.
set -u
: "${WINEPREFIX:?}" "${BIN_DIR:?}"
export WINEDEBUG=-all LC_ALL=C.UTF-8
# A folder with a blank, so that the service's binary path must be quoted to work.
FOLDER="$WINEPREFIX/drive_c/Program Files/Sonvane Test"
EXE='C:\Program Files\Sonvane Test\sonvane.exe'
LOG=$WINEPREFIX/drive_c/ProgramData/Tarnwick/Sonvane/log.txt
KEY='HKLM\Software\Tarnwick\Tarn-Sonvane'
PASSED=0
FAILED=0

sonvane() { wine "$EXE" "$@" 2>/dev/null </dev/null | tr -d '\r'; }

cleanup() {
    sonvane -stop >/dev/null
    sonvane -uninstall >/dev/null
    wine reg delete "$KEY" /f >/dev/null 2>&1
    rm -rf "$FOLDER"
}
trap cleanup EXIT

USE='Use sonvane.exe -help  for information about all options.'

check() { # name expected actual
    if [ "$2" == "$3" ]; then
        PASSED=$((PASSED + 1))
    else
        FAILED=$((FAILED + 1))
        echo "FAIL $1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -n 20
    fi
}

step() { # name expected-output args...
    local name=$1 expected=$2
    shift 2
    check "$name" "$USE"$'\n'"$expected" "$(sonvane "$@")"
}

wait_for_log() { # text
    for _ in $(seq 1 200); do
        grep -qF "$1" "$LOG" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

service_processes() { pgrep -fc 'Sonvane Test.sonvane\.exe' || true; }

mkdir -p "$FOLDER"
cp "$BIN_DIR/sonvane.exe" "$FOLDER/"
wine reg delete "$KEY" /f >/dev/null 2>&1
rm -f "$LOG"

# A trailing blank line is lost to the shell's command substitution; see "install and start".
step "install" $'storing 127.0.0.5 IP address \nService installed successfully' \
    -hub 127.0.0.5 -install
step "install twice" 'CreateService failed (err=1073)' -install
SERVICE_KEY=$(wine reg query 'HKLM\System\CurrentControlSet\Services\Sonvane' 2>/dev/null | tr -d '\r')
for entry in 'ImagePath    REG_SZ    "C:\Program Files\Sonvane Test\sonvane.exe"' \
    'Type    REG_DWORD    0x10' 'Start    REG_DWORD    0x2' 'ErrorControl    REG_DWORD    0x1' \
    'DisplayName    REG_SZ    Sonvane' 'ObjectName    REG_SZ    LocalSystem' \
    'Description    REG_SZ    Control Windows default audio endpoint through a physical device based on Tarnwick hardware.'; do
    check "service entry: $entry" yes "$(grep -qxF "    $entry" <<<"$SERVICE_KEY" && echo yes || echo no)"
done

step "start" $'Service start pending...\nService started successfully.' -start
wait_for_log "Running in service mode."
check "service logs its mode" 0 "$?"
check "a service process runs" 1 "$(service_processes)"
check "service reads the address" yes \
    "$(grep -qF 'Hub ip address is set to 127.0.0.5' "$LOG" && echo yes || echo no)"
step "start while running" 'Cannot start the service because it is already running' -start

step "stop" 'Service stopped successfully' -stop
wait_for_log "Stopping execution"
check "service logs its stop" 0 "$?"
for _ in $(seq 1 50); do [ "$(service_processes)" = 0 ] && break; sleep 0.1; done
check "the service process ended" 0 "$(service_processes)"
step "stop when stopped" 'Service is already stopped' -stop

# Without an address the service reports running, reads the settings, and goes to stopped with
# exit code 13. Under wine the process takes long enough over that for -start's first poll to
# land in the running moment, so -start may print either outcome; the manager's own record
# must end stopped with 13.
wine reg delete "$KEY" /f >/dev/null 2>&1
NOT_STARTED=$'Service start pending...\nService not started. \n  Current State:1\n  Exit Code:13\n  Check Point:0\n  Wait Hint: 0'
STARTED=$'Service start pending...\nService started successfully.'
out=$(sonvane -start)
if [ "$out" == "$USE"$'\n'"$STARTED" ]; then
    check "start without an address" "$USE"$'\n'"$STARTED" "$out"
else
    check "start without an address" "$USE"$'\n'"$NOT_STARTED" "$out"
fi
status=""
for _ in $(seq 1 30); do
    status=$(wine sc query Sonvane </dev/null 2>/dev/null | tr -d '\r' | tr -s ' ')
    case $status in *"STATE : 1 STOPPED"*) break ;; esac
    sleep 0.5
done
case $status in
    *"STATE : 1 STOPPED"*"WIN32_EXIT_CODE : 13 "*) check "stopped with exit code 13" ok ok ;;
    *) check "stopped with exit code 13" "stopped, 13" "$status" ;;
esac

step "uninstall" 'Service deleted successfully' -uninstall
step "uninstall twice" 'OpenService failed (err=1060)' -uninstall
step "start when not installed" 'OpenService failed (err=1060)' -start
# One command line: install and start, then the program ends without a console run.
wine reg add "$KEY" /v address /t REG_SZ /d 127.0.0.5 /f >/dev/null 2>&1
step "install and start" $'Service installed successfully\n\nService start pending...\nService started successfully.' \
    -install -start
step "stop and uninstall" $'Service stopped successfully\nService deleted successfully' -stop -uninstall

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
