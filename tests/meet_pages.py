#!/usr/bin/python3
"""The meeting server's program with pages, on the loopback: WebSocket
clients of another make than the server's (python3-websockets, framing and
masking as a browser does), a UDP client and a STUN client against
pelixorn-meet itself.

    meet_pages.py PELIXORN_MEET

A page hosts, a UDP guest joins and the relay carries both ways; two pages
meet; a ping is answered; a text message closes the page (1003); STUN
answers with the caller's address; the last status line counts it all.
Skips (status 77) without python3-websockets.
"""
import asyncio
import os
import re
import socket
import struct
import subprocess
import sys
import time

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: skipped")
    sys.exit(77)

MAGIC = b"PXMT"
VERSION = 2
TIMEOUT = 5


def request(kind, fields):
    return (MAGIC + bytes([VERSION, kind]) + fields).ljust(160, b"\0")


def open_room(nonce):
    return request(1, struct.pack("<QB", nonce, 0))


def join(nonce, code, role=1):
    return request(2, struct.pack("<QQBB", nonce, code, role, 0))


def relay(room, slot, payload):
    return MAGIC + bytes([VERSION, 5]) + struct.pack("<QB", room, slot) + payload


def address(b, at):
    """An address of the protocol's at `at`: (host, port), and where it ends."""
    family = b[at]
    n = 4 if family == 4 else 16
    host = socket.inet_ntop(socket.AF_INET if family == 4 else socket.AF_INET6, b[at + 1:at + 1 + n])
    (port,) = struct.unpack_from("<H", b, at + 1 + n)
    return (host, port), at + 3 + n


def kind(b):
    assert b[:4] == MAGIC, b[:8]
    return b[5]


def opened(b):
    assert kind(b) == 16, f"kind {kind(b)}"
    nonce, room, code = struct.unpack_from("<QQQ", b, 6)
    you, _ = address(b, 30)
    return room, code, you


def relayed(b):
    assert kind(b) == 19, f"kind {kind(b)}"
    room, slot = struct.unpack_from("<QB", b, 6)
    return room, slot, b[15:]


class Udp:
    def __init__(self, port, self_ip="127.0.0.1"):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((self_ip, 0))
        self.s.settimeout(TIMEOUT)
        self.to = ("127.0.0.1", port)

    def send(self, b):
        self.s.sendto(b, self.to)

    def recv(self):
        return self.s.recv(2048)


async def recv(ws):
    return await asyncio.wait_for(ws.recv(), TIMEOUT)


async def play(port):
    url = f"ws://127.0.0.1:{port}/meet"
    # A page hosts, a UDP guest joins.
    async with websockets.connect(url, open_timeout=TIMEOUT, max_size=2048) as host:
        await host.send(open_room(7))
        room, code, you = opened(await recv(host))
        assert you == host.local_address[:2], f"told {you}, is {host.local_address}"
        guest = Udp(port, "127.0.0.2")
        guest.send(join(8, code))
        j = guest.recv()
        assert kind(j) == 17, f"kind {kind(j)}"
        (host_at, _) = address(j, 6 + 8 + 8 + 1)
        assert host_at == host.local_address[:2], f"the guest told {host_at}"
        peer = await recv(host)
        assert kind(peer) == 18, f"kind {kind(peer)}"
        for size in (0, 1, 48, 125, 126, 1400):
            game = os.urandom(size)
            await host.send(relay(room, 1, game))
            assert relayed(guest.recv()) == (room, 0, game), f"to the guest, {size} bytes"
            guest.send(relay(room, 0, game))
            assert relayed(await recv(host)) == (room, 1, game), f"to the page, {size} bytes"
        pong = await host.ping(b"still there")
        await asyncio.wait_for(pong, TIMEOUT)

        # Two pages meet in another room.
        async with websockets.connect(url, open_timeout=TIMEOUT) as a, websockets.connect(url, open_timeout=TIMEOUT) as b:
            await a.send(open_room(9))
            room2, code2, _ = opened(await recv(a))
            await b.send(join(10, code2))
            assert kind(await recv(b)) == 17
            assert kind(await recv(a)) == 18
            for game in (b"", b"\x00\xff" * 700):
                await a.send(relay(room2, 1, game))
                assert relayed(await recv(b)) == (room2, 0, game)
                await b.send(relay(room2, 0, game))
                assert relayed(await recv(a)) == (room2, 1, game)

        # Text is no datagram: the page is closed, the other room goes on.
        async with websockets.connect(url, open_timeout=TIMEOUT) as text:
            await text.send("hello")
            try:
                await recv(text)
                raise AssertionError("a text message was answered")
            except websockets.ConnectionClosed as closed:
                assert closed.rcvd is not None and closed.rcvd.code == 1003, f"closed with {closed.rcvd}"
        guest.send(relay(room, 0, b"after"))
        assert relayed(await recv(host)) == (room, 1, b"after")


def stun(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.3", 0))
    s.settimeout(TIMEOUT)
    transaction = os.urandom(12)
    s.sendto(struct.pack(">HHI", 0x0001, 0, 0x2112A442) + transaction, ("127.0.0.1", port))
    answer = s.recv(2048)
    t, length, cookie = struct.unpack_from(">HHI", answer)
    assert (t, cookie) == (0x0101, 0x2112A442) and answer[8:20] == transaction, answer.hex()
    assert len(answer) == 20 + length == 32, answer.hex()
    at, alen, _, family, xport = struct.unpack_from(">HHBBH", answer, 20)
    assert (at, alen, family) == (0x0020, 8, 1), answer.hex()
    ip = bytes(x ^ y for x, y in zip(answer[28:32], struct.pack(">I", 0x2112A442)))
    got = (socket.inet_ntoa(ip), xport ^ 0x2112)
    assert got == s.getsockname(), f"STUN says {got}, is {s.getsockname()}"


def main():
    meet = sys.argv[1]
    proc = subprocess.Popen([meet, "--listen", "127.0.0.1:0"], stderr=subprocess.PIPE, text=True)
    try:
        port = None
        deadline = time.monotonic() + 10
        lines = []
        while time.monotonic() < deadline:
            line = proc.stderr.readline()
            if not line:
                break
            lines.append(line)
            m = re.search(r"pages' WebSocket connections on TCP port (\d+)", line)
            if m:
                port = int(m.group(1))
                break
        assert port, "no WebSocket port said: " + "".join(lines)
        asyncio.run(play(port))
        stun(port)
    finally:
        proc.terminate()
        try:
            rest = proc.communicate(timeout=10)[1]
        except subprocess.TimeoutExpired:
            proc.kill()
            rest = proc.communicate()[1]
    assert proc.returncode == 0, f"status {proc.returncode}"
    last = [l for l in rest.splitlines() if "ending; since the last status line" in l]
    assert last, rest
    for words in ("1 STUN answers", "0 WebSocket clients (4 came, 1 refused or dropped: 1 text)", "17 datagrams relayed"):
        assert words in last[0], f"'{words}' not in: {last[0]}"
    print("pelixorn-meet: pages over WebSocket meet UDP clients and each other, STUN answered")


if __name__ == "__main__":
    main()
