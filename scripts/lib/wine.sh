# A headless wine prefix of our own. Boot it before any piped or ctest-driven run: the run
# that boots a prefix leaves wine's system processes holding its stdout and stderr.
# Export PULSE_SERVER and friends before wine_up: services inherit the booting environment.
wine_env() {
    export WINEPREFIX=${WINEPREFIX:-$(mktemp -d /tmp/sonvane-wine.XXXXXX)}
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
}
wine_up() {
    wine_env
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # A first boot leaves two service managers running; shut it down and boot again.
        wineboot -i </dev/null >/dev/null 2>&1 || return 1
        wineserver -k; wineserver -w
    fi
    wineserver -p || { echo "a wineserver already runs for $WINEPREFIX" >&2; return 1; }
    wineboot </dev/null >/dev/null 2>&1
}
wine_down() {
    wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
    return 0
}
