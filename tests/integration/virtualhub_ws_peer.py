#!/usr/bin/python3
"""A WebSocket client of the virtual hub built on python3-websockets, so that the hub's framing
and handshake meet code nobody here wrote. The sub-protocol messages and the proofs are built
here from hashlib, independently of the hub's code. One scenario per run; what it sees is
printed as one observation per line, for the calling test to compare."""

import argparse
import asyncio
import base64
import hashlib
import os
import socket
import struct
import sys

import websockets

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TCP, TCP_CLOSE, META, NOTIFICATION, TCP_ASYNCCLOSE = 1, 2, 5, 8, 9
WAIT = 5


def say(*words):
    print(*words, flush=True)


def header(kind, channel=0):
    return bytes([(kind << 3) | channel])


class Peer:
    def __init__(self, args):
        self.args = args
        self.ws = None
        self.announce = None
        self.notifications = b""

    async def connect(self):
        self.ws = await websockets.connect(
            f"ws://127.0.0.1:{self.args.port}/not.byn", compression=None,
            ping_interval=None, close_timeout=3, open_timeout=WAIT, max_size=None)
        return self.ws

    async def recv(self):
        """The next message; notifications are kept aside unless asked for."""
        while True:
            m = await asyncio.wait_for(self.ws.recv(), WAIT)
            if len(m) > 125:
                say("long message", len(m))
            if isinstance(m, str):
                say("text message")
                continue
            if m and m[0] >> 3 == NOTIFICATION:
                self.notifications += m[1:]
                continue
            return m

    async def read_announce(self):
        m = await self.recv()
        assert m[0] == 0x28 and m[1] == 4, m.hex()
        version, window = m[2], struct.unpack_from("<H", m, 3)[0]
        nonce = m[5:9]
        serial = m[9:29].split(b"\0")[0].decode()
        self.announce = (version, window, nonce, serial)
        return self.announce

    async def authenticate(self, user, password):
        version, _, hub_nonce, serial = await self.read_announce()
        mine = os.urandom(4)
        if user:
            ha1 = hashlib.md5(f"{user}:{serial}:{password}".encode()).hexdigest()
            proof = hashlib.sha1((ha1 + hub_nonce.hex()).encode()).digest()
            flags, nonce = 1, mine
        else:
            proof, flags, nonce = bytes(20), 0, bytes(4)
        await self.ws.send(header(META) + bytes([5, 2 if version >= 2 else 1]) +
                           struct.pack("<H", flags) + nonce + proof)
        m = await self.recv()
        if m[0] == 0x28 and m[1] == 6:
            say("error", struct.unpack_from("<H", m, 3)[0])
            return None
        assert m[0] == 0x28 and m[1] == 5, m.hex()
        got_flags = struct.unpack_from("<H", m, 3)[0]
        if not got_flags & 1:
            verdict = "none"
        else:
            ha1 = hashlib.md5(f"{user}:{serial}:{password}".encode()).hexdigest()
            expected = hashlib.sha1((ha1 + mine.hex()).encode()).digest()
            verdict = "ok" if m[9:29] == expected else "bad"
        say(f"auth flags={got_flags} proof={verdict}")
        return got_flags

    async def request(self, text, signature=None, pieces=None, gap=0):
        """Sends a request on channel 0 and gathers its reply up to the closing message; gap
        parts a full last frame from its signature, so that they arrive apart."""
        data = text.encode() if isinstance(text, str) else text
        chunks = pieces or [data[i:i + 124] for i in range(0, len(data), 124)] or [b""]
        for i, chunk in enumerate(chunks):
            last = i == len(chunks) - 1
            if last and signature is not None:
                if len(chunk) == 124:
                    await self.ws.send(header(TCP) + chunk)
                    await asyncio.sleep(gap)
                    chunk = b""
                await self.ws.send(header(TCP_ASYNCCLOSE) + chunk + bytes([signature]))
            else:
                await self.ws.send(header(TCP) + chunk)
        return await self.reply()

    async def reply(self):
        body = b""
        while True:
            m = await self.recv()
            kind, channel = m[0] >> 3, m[0] & 7
            if kind == TCP:
                body += m[1:]
            elif kind == TCP_CLOSE:
                await self.ws.send(header(TCP_CLOSE))
                return body + m[1:], "sync", None
            elif kind == TCP_ASYNCCLOSE:
                return body + m[1:-1], "async", m[-1]
            else:
                say("unexpected message", m.hex())
                return body, "none", None

    async def observe(self):
        """Reports the next message other than a notification, or the close; an error
        message is followed by the close it announces."""
        try:
            while True:
                m = await asyncio.wait_for(self.ws.recv(), WAIT)
                if isinstance(m, bytes) and m[:2] == b"\x28\x06":
                    say("error", struct.unpack_from("<H", m, 3)[0])
                elif isinstance(m, bytes) and m and m[0] >> 3 != NOTIFICATION:
                    say(f"message type={m[0] >> 3} channel={m[0] & 7} data={m[1:].hex()}")
                    return
        except websockets.ConnectionClosed:
            pass
        say("closed", self.ws.close_code)


def control(args, line):
    with socket.create_connection(("127.0.0.1", args.control), timeout=WAIT) as s:
        s.sendall(line.encode() + b"\n")
        data = b""
        while b"\n" not in data:
            data += s.recv(4096)
        head = data.split(b"\n")[0].decode()
        if not head.startswith("OK"):
            say("control refused", head)
        count = int(head[3:]) if head.startswith("OK") else 0
        while data.count(b"\n") < count + 1:
            data += s.recv(4096)
        return data.decode().split("\n")[1:count + 1]


def status_of(body):
    text = body.decode(errors="replace")
    if text.startswith("OK\r\n"):
        return 200
    return int(text.split(" ")[1]) if text.startswith("HTTP/1.1 ") else 0


def masked(frame):
    """The frame with a random masking key inserted and its payload masked."""
    b1 = frame[1]
    size = b1 & 0x7F
    at = 2 + (2 if size == 126 else 8 if size == 127 else 0)
    key = os.urandom(4)
    payload = bytes(c ^ key[i % 4] for i, c in enumerate(frame[at:]))
    return frame[:1] + bytes([b1 | 0x80]) + frame[2:at] + key + payload


async def scenario_handshake(peer, args):
    try:
        ws = await peer.connect()
    except (websockets.InvalidHandshake, OSError) as e:
        say("refused", type(e).__name__)
        return
    key = ws.request_headers["Sec-WebSocket-Key"]
    expected = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    say("accept", "ok" if ws.response_headers["Sec-WebSocket-Accept"] == expected else "bad")
    version, window, nonce, serial = await peer.read_announce()
    say(f"announce version={version} window={window} serial={serial}")
    say("nonce", nonce.hex())
    await ws.close()
    say("closed", ws.close_code)


async def scenario_auth(peer, args):
    await peer.connect()
    flags = await peer.authenticate(args.user, args.password)
    if flags is None:
        await peer.observe()
        return
    body, _, _ = await peer.request("GET /api/module/serialNumber \r\n\r\n")
    say("read", status_of(body))
    body, _, _ = await peer.request("GET /api/module/logicalName?logicalName=lab \r\n\r\n")
    say("write", status_of(body))


async def scenario_requests(peer, args):
    await peer.connect()
    await peer.authenticate("", "")
    body, kind, _ = await peer.request("GET /info.json \r\n\r\n")
    say(f"info {kind} {status_of(body)} {b'THUBETH1-0A1B2' in body}")
    body, kind, sig = await peer.request(
        "GET /bySerial/TKNDCK01-3C4D5/api/quadratureDecoder1/currentValue \r\n\r\n", 48)
    say(f"value {kind} {sig} {body.decode()!r}")
    # Requests that end on a full frame: only what follows tells their kind.
    pad = "GET /info.json \r\nX-Pad: \r\n\r\n"
    full = pad.replace("X-Pad: ", "X-Pad: " + "a" * (124 - len(pad)))
    assert len(full) == 124
    body, kind, sig = await peer.request(full, 49, gap=0.03)
    say(f"full-async {kind} {sig} {status_of(body)}")
    body, kind, sig = await peer.request(full)
    say(f"full-sync {kind} {status_of(body)}")
    # One message in two fragments.
    await peer.ws.send([header(TCP) + b"GET /info", b".json \r\n\r\n"])
    body, kind, _ = await peer.reply()
    say(f"fragmented {kind} {status_of(body)}")
    body, kind, _ = await peer.request("GET /nowhere \r\n\r\n")
    say(f"missing {kind} {status_of(body)}")
    body, kind, sig = await peer.request("BREW /pot \r\n\r\n", 50)
    say(f"bad {kind} {sig} {status_of(body)}")
    pong = await peer.ws.ping(b"abc")
    await asyncio.wait_for(pong, WAIT)
    say("pong")
    await peer.ws.close()
    say("closed", peer.ws.close_code)


async def scenario_notify(peer, args):
    await peer.connect()
    await peer.authenticate("", "")
    async def lines_until(pattern):
        while pattern not in peer.notifications:
            m = await asyncio.wait_for(peer.ws.recv(), WAIT)
            if len(m) > 125:
                say("long message", len(m))
            if m[0] >> 3 == NOTIFICATION:
                peer.notifications += m[1:]
    await lines_until(b"\n\n")
    start = peer.notifications.split(b"\n")
    say("start", start[0].decode(), start[1][:5].decode())
    peer.notifications = b""
    control(args, "turn 1 3")
    await lines_until(b"\n")
    for line in peer.notifications.split(b"\n"):
        if line:
            say("line", line.decode())
    # An idle stream carries line feeds only.
    peer.notifications = b""
    while peer.notifications != b"\n":
        m = await asyncio.wait_for(peer.ws.recv(), WAIT)
        peer.notifications += m[1:] if m[0] >> 3 == NOTIFICATION else b"?"
    say("keepalive")


async def scenario_upload(peer, args):
    await peer.connect()
    await peer.authenticate("", "")
    content = "".join(f"uploaded line {i:04d}\n" for i in range(300))
    body = (f"--XyZ\r\nContent-Disposition: form-data; name=\"logs.txt\"; filename=\"logs.txt\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n{content}\r\n--XyZ--\r\n")
    data = (f"POST /upload.html HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
            f"\r\n{body}").encode()
    assert len(data) > 2108 * 2
    chunks = [data[i:i + 124] for i in range(0, len(data), 124)]
    acks = []

    async def next_ack():
        m = await peer.recv()
        assert m[:2] == b"\x28\x07" and m[2] == 0, m.hex()
        acks.append(struct.unpack_from("<I", m, 3)[0])

    for chunk in chunks[:17]:
        await peer.ws.send(header(TCP) + chunk)
    if args.expect_acks:
        # The first burst is all a client sends before the hub acknowledges it.
        while not acks or acks[-1] < 17 * 124:
            await next_ack()
        say("ack", acks[-1])
    for chunk in chunks[17:]:
        await peer.ws.send(header(TCP) + chunk)
    reply = b""
    while True:
        m = await peer.recv()
        if m[:2] == b"\x28\x07":
            acks.append(struct.unpack_from("<I", m, 3)[0])
            continue
        reply += m[1:]
        if m[0] >> 3 == TCP_CLOSE:
            await peer.ws.send(header(TCP_CLOSE))
            break
    say("upload", status_of(reply), reply.decode(errors="replace").split("\r\n\r\n")[-1])
    say("acks rising", all(a < b for a, b in zip(acks, acks[1:])), "within",
        all(a <= len(data) for a in acks))
    if not args.expect_acks:
        say("acks", len(acks))
    body, _, _ = await peer.request("GET /logs.txt \r\n\r\n")
    say("log has upload", content.encode() in body)


async def scenario_fault(peer, args):
    await peer.connect()
    await peer.authenticate("", "")
    control(args, args.command)
    if args.async_signature is not None:
        body, kind, sig = await peer.request("GET /info.json \r\n\r\n", args.async_signature)
        say(f"reply {kind} {sig}")
        return
    await peer.observe()


async def scenario_raw(peer, args):
    ws = await peer.connect()
    if args.no_auth:
        await peer.read_announce()
    else:
        await peer.authenticate("", "")
    for frame in (bytes.fromhex(f) for f in args.frame.split(",")):
        ws.transport.write(masked(frame) if args.mask else frame)
    await peer.observe()
    await next_link(args)


async def scenario_abrupt(peer, args):
    # Half an upgrade, then half a frame after a full one: both dropped without a word.
    with socket.create_connection(("127.0.0.1", args.port), timeout=WAIT) as s:
        s.sendall(b"GET /not.byn HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n")
    ws = await peer.connect()
    await peer.authenticate("", "")
    ws.transport.write(masked(bytes.fromhex("827d08")) [:5])
    ws.transport.abort()
    say("aborted")
    await next_link(args)


async def next_link(args):
    """Another link on the same hub still gets its requests answered."""
    other = Peer(args)
    await other.connect()
    await other.authenticate("", "")
    body, kind, _ = await other.request("GET /info.json \r\n\r\n")
    say("next link", kind, status_of(body))
    await other.ws.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--control", type=int, default=0)
    p.add_argument("--scenario", required=True)
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--command", default="")
    p.add_argument("--async-signature", type=int)
    p.add_argument("--frame", default="", help="frames in hexadecimal, comma-separated")
    p.add_argument("--mask", action="store_true")
    p.add_argument("--no-auth", action="store_true")
    p.add_argument("--expect-acks", action="store_true")
    args = p.parse_args()
    peer = Peer(args)
    run = globals()["scenario_" + args.scenario]

    async def scenario():
        try:
            await run(peer, args)
        finally:
            if peer.ws is not None and peer.ws.open:
                await peer.ws.close()

    try:
        asyncio.run(scenario())
    except Exception as e:  # the test reads what went wrong from the output
        say("failed", type(e).__name__, e)
        return 1
    say("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
