#!/usr/bin/env bash
# The main job: Sonvane in the console, driven by the virtual hub's panel.
#
# Installs what is missing, builds the release configuration, starts the virtual hub (and a
# private PulseAudio server with three demo outputs when no sound server answers), stores the
# hub's address under a demo root with Sonvane's own -hub command and runs Sonvane beside the
# hub's live screen, in one tmux window: the panel on top, Sonvane's log below. Turn the knobs
# with q/w and o/p, press and release button 8 with 8, quit with Q or Ctrl-C.
# Everything the script started is stopped when it ends.
#
# Sonvane reaches the hub by its bare address (the WebSocket link), as it would a real hub.
# DEMO_ADDRESS=http overrides that with the hub's HTTP address.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/lib/install.sh
. scripts/lib/pulse.sh

BIN=$ROOT/build/linux-release/bin
DEMO=$(mktemp -d /tmp/sonvane-demo.XXXXXX)
TMUX_SOCKET=sonvane-demo-$$
HUB_PID=""
SONVANE_PID=""
STARTED_TMUX=0

cleanup() {
    trap - EXIT INT TERM
    [ "$STARTED_TMUX" -eq 1 ] && tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null
    local pid
    for pid in $SONVANE_PID $HUB_PID; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    pulse_stop
    rm -rf "$DEMO"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

install_missing_packages "$ROOT" || { echo "package installation failed" >&2; exit 1; }

echo "Building (linux-release)..."
if ! { cmake --preset linux-release >"$DEMO/build.log" 2>&1 &&
    cmake --build --preset linux-release --target sonvane tarn-virtualhub >>"$DEMO/build.log" 2>&1; }; then
    tail -n 40 "$DEMO/build.log" >&2
    echo "build failed" >&2
    exit 1
fi

if pactl info >/dev/null 2>&1; then
    echo "Using the running sound server: the knobs change its real outputs."
else
    echo "No sound server answers: starting a private PulseAudio with three demo outputs."
    PA_DIR=$DEMO/pulse pulse_start "$ROOT/scripts/lib/null-sinks.pa" || exit 1
    # Half volume, so that knob 2 has room both ways.
    for sink in spk hp line; do pactl set-sink-volume "$sink" 50% >/dev/null 2>&1; done
fi

# The hub's usual port when it is free, so that the bare address needs no port.
HUB_PORT=4444
(exec 3<>/dev/tcp/127.0.0.1/4444) 2>/dev/null && HUB_PORT=0
READY=$DEMO/hub.ready
HUB_ARGS=(--port "$HUB_PORT" --control-port 0 --ready-file "$READY" --png-path "$DEMO/screen.png")

# Either way the virtual hub needs a terminal for its live screen and keys.
start_hub_in_background() {
    "$BIN/tarn-virtualhub" "${HUB_ARGS[@]}" --no-tui >"$DEMO/hub.log" 2>&1 &
    HUB_PID=$!
}
wait_for_hub() {
    local i
    for i in $(seq 1 200); do
        grep -q '^control=' "$READY" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "the virtual hub did not start" >&2
    cat "$DEMO/hub.log" >&2 2>/dev/null
    return 1
}
hub_address() {
    local port
    port=$(sed -n 's/^http=//p' "$READY")
    if [ "${DEMO_ADDRESS:-}" = http ]; then
        echo "http://127.0.0.1:$port"
    elif [ "$port" = 4444 ]; then
        echo "127.0.0.1"
    else
        echo "127.0.0.1:$port"
    fi
}

# The program a tmux pane runs (its shell's child), so that it is stopped by its own PID.
pane_child() {
    local shell_pid child i
    shell_pid=$(tmux -L "$TMUX_SOCKET" list-panes -t demo -F '#{pane_index} #{pane_pid}' |
        sed -n "s/^$1 //p")
    for i in $(seq 1 50); do
        child=$(pgrep -P "$shell_pid" | head -n 1)
        [ -n "$child" ] && { echo "$child"; return 0; }
        sleep 0.05
    done
}

SONVANE_ENV=(SONVANE_ROOT="$DEMO/root")
for var in PULSE_SERVER PULSE_RUNTIME_PATH XDG_RUNTIME_DIR PULSE_STATE_PATH; do
    [ -n "${!var:-}" ] && SONVANE_ENV+=("$var=${!var}")
done

if command -v tmux >/dev/null && [ -t 0 ] && [ -t 1 ]; then
    # The hub runs in the top pane, Sonvane in the bottom one; when either ends, the window
    # closes and the trap above stops the rest.
    STARTED_TMUX=1
    HUB_CMD=$(printf '%q ' "$BIN/tarn-virtualhub" "${HUB_ARGS[@]}" --tui)
    tmux -L "$TMUX_SOCKET" -f /dev/null new-session -d -s demo -x "$(tput cols 2>/dev/null || echo 100)" -y "$(tput lines 2>/dev/null || echo 40)" \
        "$HUB_CMD; tmux -L $TMUX_SOCKET kill-server" || exit 1
    tmux -L "$TMUX_SOCKET" set-option -g status off >/dev/null
    wait_for_hub || exit 1
    HUB_PID=$(pane_child 0)
    ADDRESS=$(hub_address)
    SONVANE_CMD=$(printf '%q ' env "${SONVANE_ENV[@]}" "$BIN/sonvane" -hub "$ADDRESS")
    tmux -L "$TMUX_SOCKET" split-window -v -l 40% -t demo \
        "$SONVANE_CMD; tmux -L $TMUX_SOCKET kill-server" || exit 1
    SONVANE_PID=$(pane_child 1)
    tmux -L "$TMUX_SOCKET" select-pane -t demo.0
    TMUX='' tmux -L "$TMUX_SOCKET" attach-session -t demo
else
    # Without tmux: Sonvane in the background with its log in a file, the hub's live screen
    # in the foreground (or, without a terminal, just its log).
    if [ -t 0 ] && [ -t 1 ]; then
        "$BIN/tarn-virtualhub" "${HUB_ARGS[@]}" --tui &
        HUB_PID=$!
    else
        start_hub_in_background
    fi
    wait_for_hub || exit 1
    ADDRESS=$(hub_address)
    env "${SONVANE_ENV[@]}" "$BIN/sonvane" -hub "$ADDRESS" >"$DEMO/sonvane.log" 2>&1 &
    SONVANE_PID=$!
    echo "Sonvane's log: $DEMO/root/var/log/Tarnwick/Sonvane/log.txt"
    wait "$HUB_PID"
fi
