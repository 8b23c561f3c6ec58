#!/usr/bin/env bash
# The virtual hub seen with curl and checked by Python's JSON reader: documents parse, keep
# the canonical member order, the compact form is the plain one without names, Digest
# authentication refuses wrong credentials, and --help names every option.
set -euo pipefail
HUB="$BIN_DIR/tarn-virtualhub"
PY=/usr/bin/python3
WORK=$(mktemp -d /tmp/vhub-docs.XXXXXX)
PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

start_hub() { # options...
    [ -n "$PID" ] && kill "$PID" && wait "$PID" 2>/dev/null || true
    rm -f "$WORK/ready"
    "$HUB" --port 0 --no-tui --ready-file "$WORK/ready" "$@" >"$WORK/out" 2>&1 &
    PID=$!
    for _ in $(seq 200); do [ -s "$WORK/ready" ] && break; sleep 0.02; done
    [ -s "$WORK/ready" ] || fail "hub did not start: $(cat "$WORK/out")"
    PORT=$(sed -n 's/^http=//p' "$WORK/ready")
    URL="http://127.0.0.1:$PORT"
}

# --- documents ------------------------------------------------------------------------
start_hub
curl -sf "$URL/info.json" >"$WORK/info.json"
curl -sf "$URL/api.json" >"$WORK/hub.json"
FW=$($PY -c 'import json,sys; print(json.load(open(sys.argv[1]))["module"]["firmwareRelease"])' "$WORK/hub.json")
curl -sf "$URL/api.json?fw=$FW" >"$WORK/hub.jzon"
curl -sf "$URL/api.json?fw=0" >"$WORK/hub.otherfw"
KNOB=$($PY -c 'import json,sys; print([d["serialNumber"] for d in json.load(open(sys.argv[1]))["services"]["whitePages"] if d["serialNumber"].startswith("TKNDCK01")][0])' "$WORK/hub.json")
curl -sf "$URL/bySerial/$KNOB/api.json" >"$WORK/knob.json"
KFW=$($PY -c 'import json,sys; print(json.load(open(sys.argv[1]))["module"]["firmwareRelease"])' "$WORK/knob.json")
curl -sf "$URL/bySerial/$KNOB/api.json?fw=$KFW" >"$WORK/knob.jzon"

$PY - "$WORK" "$PORT" <<'PYEOF' || fail "document checks"
import json, sys
work, port = sys.argv[1], int(sys.argv[2])
def load(name):
    return json.load(open(f"{work}/{name}"), object_pairs_hook=lambda pairs: pairs)
def obj(pairs):
    return dict(pairs)
def keys(pairs):
    return [k for k, _ in pairs]

info = obj(load("info.json"))
assert info["serialNumber"].startswith("THUB"), info
assert f"http:{port}" in info["port"], info

hub = load("hub.json")
assert keys(hub) == ["module", "network", "hubPort1", "hubPort2", "hubPort3", "services"], keys(hub)
services = obj(obj(hub)["services"])
device_order = ["serialNumber", "logicalName", "productName", "productId", "networkUrl", "beacon", "index"]
function_order = ["baseType", "hardwareId", "logicalName", "advertisedValue", "index"]
white = [obj(d) for d in services["whitePages"]]
for d in services["whitePages"]:
    assert keys(d) == device_order, keys(d)
hub_serial = obj(obj(hub)["module"])["serialNumber"]
assert [d["networkUrl"] for d in white if d["serialNumber"] == hub_serial] == ["/api"]
for d in white:
    if d["serialNumber"] != hub_serial:
        assert d["networkUrl"] == "/bySerial/%s/api" % d["serialNumber"], d
classes = obj(services["yellowPages"])
for cls, functions in classes.items():
    for f in functions:
        assert keys(f) == function_order, (cls, keys(f))
ports = {k: obj(v)["logicalName"] for k, v in hub if k.startswith("hubPort")}
assert ports["hubPort1"].startswith("TKNDCK01") and ports["hubPort2"].startswith("TSCRN016"), ports
assert sorted(obj(f)["hardwareId"].split(".")[1] for f in classes["AnButton"]) == sorted("anButton%d" % i for i in range(1, 9))

def strip(value, path=()):
    # The compact form: structures become arrays of their values, except the yellow pages,
    # whose member names are class names.
    if isinstance(value, list) and (not value or isinstance(value[0], tuple)):
        if path[-1:] == ("yellowPages",):
            return {k: strip(v, path + (k,)) for k, v in value}
        return [strip(v, path + (k,)) for k, v in value]
    if isinstance(value, list):
        return [strip(v, path + ("[]",)) for v in value]
    return value
# Times move between the two requests; everything else must match.
TIMED = {"upTime", "pulseTimer"}
def is_pairs(v):
    return isinstance(v, list) and (not v or isinstance(v[0], tuple))
def zero_plain(v):
    if is_pairs(v):
        return [(k, 0 if k in TIMED else zero_plain(x)) for k, x in v]
    return [zero_plain(x) for x in v] if isinstance(v, list) else v
def zero_compact(c, p):
    if is_pairs(p) and isinstance(c, dict):
        for k, x in p:
            zero_compact(c[k], x)
    elif is_pairs(p):
        for i, (k, x) in enumerate(p):
            if k in TIMED:
                c[i] = 0
            else:
                zero_compact(c[i], x)
    elif isinstance(p, list):
        for ci, pi in zip(c, p):
            zero_compact(ci, pi)
for plain, compact in (("hub.json", "hub.jzon"), ("knob.json", "knob.jzon")):
    reference = load(plain)
    expected = strip(zero_plain(reference))
    got = json.load(open(f"{work}/{compact}"))
    zero_compact(got, reference)
    assert got == expected, (plain, got, expected)
assert keys(load("hub.otherfw"))[0] == "module", "a ?fw= naming another release gets the plain form"
knob = load("knob.json")
assert keys(knob)[0] == "module" and "quadratureDecoder1" in keys(knob) and "colorLedCluster" in keys(knob)
PYEOF

# A write through the attribute path reads back, and a version-less request gets the short
# success form.
curl -sf "$URL/bySerial/$KNOB/api/anButton3/logicalName?logicalName=mute" >/dev/null
[ "$(curl -sf "$URL/bySerial/$KNOB/api/anButton3/logicalName")" = mute ] || fail "logical name write"
exec 3<>"/dev/tcp/127.0.0.1/$PORT"
printf 'GET /bySerial/%s/api/anButton3/logicalName \r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$KNOB" >&3
REPLY=$(timeout 5 cat <&3 | tr -d '\r')
exec 3<&-
[ "$REPLY" = "$(printf 'OK\n\nmute')" ] || fail "short reply form: $REPLY"

# --no-compact answers every ?fw= with the plain document.
start_hub --no-compact
[ "$(curl -sf "$URL/api.json?fw=$FW" | head -c 10)" = '{"module":' ] || fail "--no-compact"

# --- Digest authentication --------------------------------------------------------------
printf 'secret\n' >"$WORK/pass"
printf 'root-pw\n' >"$WORK/admin"
start_hub --user alice --password-file "$WORK/pass"
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(code "$URL/api.json")" = 401 ] || fail "no credentials must be refused"
[ "$(code --digest -u alice:wrong "$URL/api.json")" = 401 ] || fail "wrong password must be refused"
[ "$(code --digest -u bob:secret "$URL/api.json")" = 401 ] || fail "unknown user must be refused"
[ "$(code --digest -u alice:secret "$URL/api.json")" = 200 ] || fail "right password"
[ "$(code --digest -u alice:secret "$URL/api/network/logicalName?logicalName=lab")" = 200 ] || fail "user writes without admin password"
[ "$(code "$URL/info.json")" = 200 ] || fail "info.json stays readable"
curl -s --digest -u alice:secret "$URL/api.json" | grep -q '"userPassword":"\*\*\*\*\*\*\*\*"' || fail "password not masked"
! grep -rq secret <(curl -s --digest -u alice:secret "$URL/api.json") || fail "password shown"

start_hub --admin-password-file "$WORK/admin"
[ "$(code "$URL/api.json")" = 200 ] || fail "reads stay free with only an admin password"
curl -s "$URL/api.json" | grep -q '"adminPassword":"\*\*\*\*\*\*\*\*"' || fail "adminPassword must be non-empty and masked"
[ "$(code "$URL/api/network/logicalName?logicalName=lab")" = 401 ] || fail "write without credentials"
[ "$(code --digest -u admin:wrong "$URL/api/network/logicalName?logicalName=lab")" = 401 ] || fail "admin with wrong password"
[ "$(code --digest -u admin:root-pw "$URL/api/network/logicalName?logicalName=lab")" = 200 ] || fail "admin write"
[ "$(curl -s "$URL/api/network/logicalName")" = lab ] || fail "admin write reads back"

# --- the command line -----------------------------------------------------------------
"$HUB" --help >"$WORK/help"
for opt in --address --port --subdomain --keepalive-ms --max-connections --info-protocols \
    --no-compact --notify-encoding --user --password-file --admin-password-file --hub-serial \
    --knob-serial --screen-serial --port1 --port2 --port3 --disable --time-scale \
    --control-port --control-socket --ready-file --tui --no-tui --png-path --help \
    --no-websocket --ws-version --ws-window; do
    grep -q -- "$opt" "$WORK/help" || fail "--help does not explain $opt"
done
for cmd in turn press release powercycle port disable enable drop stall requests request \
    ledcmds displaycmds clear screen layer png leds poweron connections get saves log notify quit \
    "ws links" "ws events" "ws error" "ws badsig" "ws stray" "ws close" "ws drop" "ws send" \
    "ws raw" "ws upgrade"; do
    grep -q "^  $cmd" "$WORK/help" || fail "--help does not list the control command $cmd"
done
if "$HUB" --bogus >/dev/null 2>&1; then fail "an unknown option must be refused"; fi
echo "virtualhub documents: all checks passed"
