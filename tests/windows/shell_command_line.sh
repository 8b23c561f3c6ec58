#!/usr/bin/env bash
# sonvane.exe's command line under wine: what it prints, what it logs in
# C:\ProgramData\Tarnwick\Sonvane\log.txt and what it stores in the registry.
# Runs in a booted prefix (WINEPREFIX) with BIN_DIR pointing at the Windows build.
set -u
: "${WINEPREFIX:?}" "${BIN_DIR:?}"
export WINEDEBUG=-all LC_ALL=C.UTF-8
EXE=$BIN_DIR/sonvane.exe
LOG=$WINEPREFIX/drive_c/ProgramData/Tarnwick/Sonvane/log.txt
KEY='HKLM\Software\Tarnwick\Tarn-Sonvane'
WORK=$(mktemp -d /tmp/sonvane-shell-cli.XXXXXX)
RUNNING=""
PASSED=0
FAILED=0

cleanup() {
    [ -z "$RUNNING" ] || { kill "$RUNNING" 2>/dev/null; wait "$RUNNING" 2>/dev/null; }
    wine reg delete "$KEY" /f >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT

USE='Use sonvane.exe -help  for information about all options.'
HELP="This program controls Windows default audio endpoint selection though a 
physical device made of a TarnHub, a Tarn-KnobDeck and a Tarn-TinyScreen.


usage: sonvane.exe [commands]

available commands
 -help : show help
 -install : install program as a Windows service
 -uninstall : remove service
 -start : start service
 -stop : stop service
 -hub ipaddress : save Hub ip address in the registry (may require admin privileges)

Make sure you use the -hub command at least once

Examples
sonvane.exe -hub 192.168.0.12 (save the hub address and run)
sonvane.exe  (run with a previous saved address)
sonvane.exe -install -start (install and run as a service) 
sonvane.exe -stop (stop the service)
sonvane.exe -uninstall (remove the service)"
RUN='Log file is C:\ProgramData\Tarnwick\Sonvane\log.txt
Running in command line mode.'
NO_ADDRESS='** ERROR ** No IP address set for the hub yet.
            start the executable with  -hub  ipaddress command
            start the executable with  -help  command for more info'
unknown() { printf '\nUnknown command : %s\nuse sonvane.exe -help for available command list' "$1"; }

stored() { # the stored address, or <none>
    local line
    line=$(wine reg query "$KEY" /v address 2>/dev/null | tr -d '\r' | grep -E '^ +address +REG_SZ')
    if [ -z "$line" ]; then echo "<none>"; else sed -E 's/^ +address +REG_SZ {4}//' <<<"$line"; fi
}

check() { # name expected actual
    if [ "$2" == "$3" ]; then
        PASSED=$((PASSED + 1))
    else
        FAILED=$((FAILED + 1))
        echo "FAIL $1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -n 20
    fi
}

# The log holds the run's console lines from "Log file is" on, each behind a UTC stamp.
# A console run as far as the shell writes it: the panel controller's own lines, between the
# address line and "Starting...", and everything after, are left out.
up_to_starting() { sed -e '/Starting\.\.\.$/q' -e '/Hub ip address is set to/,/Starting\.\.\.$/{/Hub ip address is set to/b;/Starting\.\.\.$/b;d}'; }

check_log() { # name expected-output
    local name=$1 expected=$2 stamps=ok
    [ -f "$LOG" ] || { check "$name: log" "a log file" "none"; return; }
    grep -qvE '^[0-9]{4}-[01][0-9]-[0-3][0-9]Z[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ' "$LOG" && stamps=bad
    check "$name: stamps" ok "$stamps"
    check "$name: log" "$(sed -n '/^Log file is /,$p' <<<"$expected")" "$(tr -d '\r' <"$LOG" | up_to_starting | cut -c21-)"
}

# Rows that end: args are the program's arguments; the state before is set by the caller.
ends() { # name expected-output expected-stored args...
    local name=$1 expected=$2 after=$3
    shift 3
    wine "$EXE" "$@" >"$WORK/out" 2>/dev/null </dev/null
    check "$name: exit status" 0 "$?"
    check "$name: output" "$USE"$'\n'"$expected" "$(tr -d '\r' <"$WORK/out")"
    check "$name: stored" "$after" "$(stored)"
}

# Rows that run: the console run never ends; wait for it to start, then end it by its PID.
# The dispatcher request may take wine 10 s to refuse.
runs() { # name expected-output expected-stored args...
    local name=$1 expected=$2 after=$3
    shift 3
    wine "$EXE" "$@" >"$WORK/out" 2>/dev/null </dev/null &
    RUNNING=$!
    for _ in $(seq 1 400); do
        grep -q 'Starting\.\.\.' "$WORK/out" && break
        kill -0 "$RUNNING" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$RUNNING" 2>/dev/null; then
        check "$name: keeps running" yes yes
        kill "$RUNNING"
    else
        check "$name: keeps running" yes no
    fi
    wait "$RUNNING" 2>/dev/null
    RUNNING=""
    check "$name: output" "$USE"$'\n'"$expected" "$(tr -d '\r' <"$WORK/out" | up_to_starting)"
    check "$name: stored" "$after" "$(stored)"
    check_log "$name" "$expected"
}

fresh() {
    wine reg delete "$KEY" /f >/dev/null 2>&1
    rm -f "$LOG"
}

fresh
ends "no address" "$RUN"$'\n'"$NO_ADDRESS" "<none>"
check_log "no address" "$RUN"$'\n'"$NO_ADDRESS"

# A run empties the log of the run before.
echo "2027-01-05Z09:07:03 from an earlier run" >"$LOG"
ends "log emptied" "$RUN"$'\n'"$NO_ADDRESS" "<none>"
check_log "log emptied" "$RUN"$'\n'"$NO_ADDRESS"

fresh
ends "help" "$HELP" "<none>" -help
fresh
ends "no address after -hub" $'\nno address after -hub command' "<none>" -hub
ends "unknown before install" "$(unknown -FOO)" "<none>" -foo -install
check "unknown before install: not installed" no \
    "$(wine reg query 'HKLM\System\CurrentControlSet\Services\Sonvane' >/dev/null 2>&1 && echo yes || echo no)"
ends "exact match only" "$(unknown -HELPME)" "<none>" -helpme
ends "dash needed" "$(unknown HELP)" "<none>" help
# A dotless i is no I; what is printed keeps the low 8 bits of each unit.
ends "only a to z change case" "$(unknown -1NSTALL)" "<none>" -$'\xc4\xb1'nstall

HOSTILE='127.0.0.5;touch pwned $(touch pwned) & del /q x'
ends "stored as typed" "storing $HOSTILE IP address "$'\n'"$HELP" "$HOSTILE" -hub "$HOSTILE" -help
check "stored as typed: nothing ran" no "$([ -e pwned ] || [ -e "$WORK/pwned" ] && echo yes || echo no)"

runs "case of command words, last address wins" \
    "storing 127.0.0.6 IP address "$'\n'"storing 127.0.0.5 IP address "$'\n'"$RUN"$'\n'"Hub ip address is set to 127.0.0.5"$'\n'"Starting..." \
    "127.0.0.5" -hub 127.0.0.6 -Hub 127.0.0.5
rm -f "$LOG"
runs "run with the stored address" \
    "$RUN"$'\n'"Hub ip address is set to 127.0.0.5"$'\n'"Starting..." "127.0.0.5"

# What is no stored text reads as no address.
fresh
wine reg add "$KEY" /v address /t REG_SZ /d "$(printf '1%.0s' $(seq 1 600))" /f >/dev/null 2>&1
ends "over 1024 bytes" "$RUN"$'\n'"$NO_ADDRESS" "$(printf '1%.0s' $(seq 1 600))"
fresh
wine reg add "$KEY" /v address /t REG_DWORD /d 5 /f >/dev/null 2>&1
ends "not text" "$RUN"$'\n'"$NO_ADDRESS" "<none>"

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
