# A private PulseAudio daemon with null sinks, for tests and the demo. Source, then
# pulse_start [script.pa]; ...; pulse_stop. It never touches a user's own sound server.
pulse_env() {
    PA_DIR=${PA_DIR:-$(mktemp -d /tmp/sonvane-pa.XXXXXX)}
    export PULSE_RUNTIME_PATH=$PA_DIR/run XDG_RUNTIME_DIR=$PA_DIR/run PULSE_STATE_PATH=$PA_DIR/state
    export PULSE_SERVER=unix:$PA_DIR/run/native
    unset DBUS_SESSION_BUS_ADDRESS
}
pulse_start() {
    local script=${1:-$(dirname "${BASH_SOURCE[0]}")/null-sinks.pa}
    pulse_env
    mkdir -p "$PA_DIR/run" "$PA_DIR/state"; chmod 700 "$PA_DIR/run"
    pulseaudio -n -F "$script" --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --use-pid-file=no --log-target=file:"$PA_DIR/pa.log" </dev/null >/dev/null 2>&1 &
    PA_PID=$!
    local i
    for i in $(seq 1 200); do
        pactl info >/dev/null 2>&1 && return 0
        kill -0 "$PA_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "pulseaudio did not come up; log:" >&2; cat "$PA_DIR/pa.log" >&2
    return 1
}
pulse_stop() {
    [ -n "${PA_PID:-}" ] || return 0
    kill "$PA_PID" 2>/dev/null
    local i
    for i in $(seq 1 100); do kill -0 "$PA_PID" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$PA_PID" 2>/dev/null
    wait "$PA_PID" 2>/dev/null
    unset PA_PID
}
