#!/usr/bin/python3
"""A hub stand-in built on python3-websockets, so that the library's handshake and framing meet
an RFC 6455 server nobody here wrote. It speaks just enough of the hubs' sub-protocol to let the
link authenticate, then serves the requests that come over channel 0; the request path picks
what it does. Everything it sees goes to stdout, one observation per line:

  connection <n> path=<path> version=<v> upgrade=<u> connection=<c> host=<h> agent=<a> key=<k>
  auth <hex of the META_AUTH message>
  proof <ok|bad|none>               with --user and --password: how the library's proof fared
  request <n> <method> <path> bytes=<request bytes> sha1=<hex> messages=<lengths, run-length>
  client-close <n>                  the library answered our TCP_CLOSE
  pong <n>                          our ping was answered
  closed <n> code=<the client's close code>
  ended <n>                         the connection went away

Paths: /echo (reply: the request's length and SHA-1), /fragmented?n=N (a reply of N bytes sent
as one message in fragments of 100 bytes), /ping (a ping first), /close (a close frame instead
of a reply), /long?n=N (a message of N bytes, which the library refuses when above 125)."""

import argparse
import asyncio
import hashlib
import os
import sys

import websockets

TCP, TCP_CLOSE, META, TCP_ASYNCCLOSE = 1, 2, 5, 9
SERIAL = b"WSPEER01-00001"
WAIT = 10


def say(*words):
    print(*words, flush=True)


def run_length(lengths):
    out = []
    for n in lengths:
        if out and out[-1][0] == n:
            out[-1][1] += 1
        else:
            out.append([n, 1])
    return " ".join(str(n) if k == 1 else f"{n}*{k}" for n, k in out)


def request_complete(data):
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return False
    length = 0
    for line in data[:end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return len(data) >= end + 4 + length


async def send_reply(ws, body):
    data = b"HTTP/1.1 200 OK\r\n\r\n" + body
    for i in range(0, len(data), 124):
        await ws.send(bytes([TCP << 3]) + data[i:i + 124])
    await ws.send(bytes([TCP_CLOSE << 3]))


def link_proof(user, password, nonce):
    ha1 = hashlib.md5(f"{user}:{SERIAL.decode()}:{password}".encode()).hexdigest()
    return hashlib.sha1((ha1 + nonce.hex()).encode()).digest()


class Hub:
    def __init__(self, user, password):
        self.connections = 0
        self.user, self.password = user, password

    async def serve(self, ws, path):
        self.connections += 1
        n = self.connections
        h = ws.request_headers
        say(f"connection {n} path={path} version={h.get('Sec-WebSocket-Version')}",
            f"upgrade={h.get('Upgrade')} connection={h.get('Connection')}",
            f"host={h.get('Host')} agent={h.get('User-Agent')}",
            f"key={h.get('Sec-WebSocket-Key')}")
        try:
            await self.session(ws, n)
        except websockets.ConnectionClosed:
            pass
        except asyncio.TimeoutError:
            say(f"timeout {n}")
        say(f"ended {n}")

    async def session(self, ws, n):
        nonce = os.urandom(4)
        # Version 1: no upload acknowledgements, so that framing alone is looked at.
        await ws.send(bytes([META << 3, 4, 1, 0, 0]) + nonce + SERIAL.ljust(20, b"\0"))
        auth = await asyncio.wait_for(ws.recv(), WAIT)
        say("auth", auth.hex())
        if self.password:
            # A hub with a password proves it over the library's nonce, whatever the
            # library's own proof was worth: the library must find out for itself.
            theirs = auth[9:29]
            ours = link_proof(self.user, self.password, nonce)
            say("proof", "none" if not auth[3] & 1 else "ok" if theirs == ours else "bad")
            proof = link_proof(self.user, self.password, auth[5:9])
            await ws.send(bytes([META << 3, 5, 1, 3, 0]) + bytes(4) + proof)
        else:
            await ws.send(bytes([META << 3, 5, 1, 0, 0]) + bytes(24))

        pending = b""
        lengths = []
        while True:
            m = await ws.recv()
            if isinstance(m, str) or not m:
                say("unexpected", repr(m))
                continue
            kind, channel = m[0] >> 3, m[0] & 7
            if kind == TCP_CLOSE:
                say(f"client-close {n}")
                continue
            if kind not in (TCP, TCP_ASYNCCLOSE) or channel != 0:
                say("message", m.hex())
                continue
            lengths.append(len(m))
            pending += m[1:-1] if kind == TCP_ASYNCCLOSE else m[1:]
            if kind != TCP_ASYNCCLOSE and not request_complete(pending):
                continue
            await self.answer(ws, n, pending, lengths, kind == TCP_ASYNCCLOSE)
            pending, lengths = b"", []

    async def answer(self, ws, n, data, lengths, asynchronous):
        line = data.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        method, target = line[0], line[1] if len(line) > 1 else ""
        digest = hashlib.sha1(data).hexdigest()
        say(f"request {n} {method} {target} bytes={len(data)} sha1={digest}",
            f"messages={run_length(lengths)}")
        path, _, query = target.partition("?")
        size = int(query[2:]) if query.startswith("n=") else 0
        if asynchronous:
            return
        if path == "/echo":
            await send_reply(ws, f"{len(data)} {digest}".encode())
        elif path == "/fragmented":
            body = bytes((ord("a") + i % 26) for i in range(size))
            message = bytes([TCP << 3]) + b"HTTP/1.1 200 OK\r\n\r\n" + body
            await ws.send([message[i:i + 100] for i in range(0, len(message), 100)])
            await ws.send(bytes([TCP_CLOSE << 3]))
        elif path == "/ping":
            waiter = await ws.ping(b"tarn-ping")
            await asyncio.wait_for(waiter, WAIT)
            say(f"pong {n}")
            await send_reply(ws, b"pong")
        elif path == "/close":
            await ws.close(1000, "bye")
            say(f"closed {n} code={ws.close_code}")
        elif path == "/long":
            await ws.send(bytes([TCP << 3]) + b"x" * (size - 1))
        else:
            await send_reply(ws, b"unknown")


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    args = p.parse_args()
    hub = Hub(args.user, args.password)
    async with websockets.serve(hub.serve, "127.0.0.1", args.port, compression=None,
                                ping_interval=None, max_size=None, close_timeout=3):
        say("listening", args.port)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
