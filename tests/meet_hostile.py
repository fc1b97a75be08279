#!/usr/bin/env python3
"""Hostile callers of a meeting server, from the public net: codes guessed
by the thousand, floods of requests, oversize and broken datagrams, relays
of strangers and for rooms their sender is not in, and a room of its own
relaying past its rate.  Everything it sends it counts, and everything
the server answers: one line "what count" each at the end, for the test to
hold against the server's own counts.  Every loop is bounded; each wait
for an answer is a second at most.

  meet_hostile.py SERVER_IP PORT VERSION GUESSERS_FROM OPENERS_FROM
    VERSION: the server's protocol version.
    GUESSERS_FROM, OPENERS_FROM: the first of 50 and of 10 addresses of
    this machine's (10.0.0.100 and 10.0.0.150: the guessers, the openers).
"""
import os
import select
import socket
import struct
import sys
import time

REQUEST = 160
server = (sys.argv[1], int(sys.argv[2]))
version = int(sys.argv[3])
MAGIC = b"PXMT" + bytes([version])
guessers_from = sys.argv[4]
openers_from = sys.argv[5]
counts = {}


def count(what, n=1):
    counts[what] = counts.get(what, 0) + n


def udp(address="0.0.0.0"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.setblocking(False)
    return s


def padded(b):
    return b + bytes(REQUEST - len(b))


def open_request(nonce):
    return padded(MAGIC + bytes([1]) + struct.pack("<QB", nonce, 0))


def join_request(nonce, code, role=1):
    return padded(MAGIC + bytes([2]) + struct.pack("<QQBB", nonce, code, role, 0))


def relay(room, slot, payload):
    return MAGIC + bytes([5]) + struct.pack("<QB", room, slot) + payload


def nth_address(first, i):
    a = first.split(".")
    return ".".join(a[:3] + [str(int(a[3]) + i)])


def answers(socks, want, seconds=1.0):
    """Up to `want` answers on the sockets, a second at most; each is
    (socket, kind, bytes)."""
    got = []
    until = time.monotonic() + seconds
    while len(got) < want:
        left = max(0.0, until - time.monotonic())
        ready, _, _ = select.select(socks, [], [], left)
        if not ready:
            break
        for s in ready:
            while True:
                try:
                    d = s.recv(2048)
                except BlockingIOError:
                    break
                if len(d) >= 6 and d[:4] == b"PXMT":
                    got.append((s, d[5], d))
    return got


def tally(got):
    for _, kind, d in got:
        if kind == 20:
            n = d[15]
            count("refused " + d[16:16 + n].decode("ascii", "replace"))
        elif kind == 16:
            count("opened")
        elif kind == 17:
            count("joined")
        elif kind == 19:
            count("relayed to us")
        else:
            count("answer of kind %d" % kind)


# Thousands of guessed codes: 50 addresses, 100 guesses each, one from
# each address a round.
guessers = [udp(nth_address(guessers_from, i)) for i in range(50)]
for r in range(100):
    for i, s in enumerate(guessers):
        code = int.from_bytes(os.urandom(5), "little")
        s.sendto(join_request(r * 50 + i, code), server)
        count("guesses")
    tally(answers(guessers, len(guessers)))
for s in guessers:
    s.close()

# A flood of requests for rooms: 10 addresses, 40 sockets each.
for a in range(10):
    openers = [udp(nth_address(openers_from, a)) for _ in range(40)]
    for k, s in enumerate(openers):
        s.sendto(open_request(k), server)
        count("opens")
        tally(answers([s], 1))
    for s in openers:
        s.close()
# Requests of the next version of the protocol: each refused with the
# reason, in the same few bytes.
other = udp()
for k in range(100):
    other.sendto(b"PXMT" + bytes([version + 1, 1]) + struct.pack("<Q", k) + bytes(REQUEST - 14), server)
    count("requests of another version")
    tally(answers([other], 1))
other.close()
print("guessing and opening done", flush=True)

# A room of the stranger's own, host and guest; the same Open said 500
# times from its host's socket is the same room again, never another.
host, guest, outsider = udp(), udp(), udp()
host.sendto(open_request(1), server)
got = answers([host], 1)
if not got or got[0][1] != 16:
    print("no room for the stranger's own game", flush=True)
    sys.exit(1)
room, code = struct.unpack_from("<QQ", got[0][2], 14)
rooms_seen = set()
for k in range(500):
    host.sendto(open_request(1), server)
    count("repeated opens")
    if k % 50 == 49:
        for _, kind, d in answers([host], 50, 0.5):
            if kind == 16:
                rooms_seen.add(struct.unpack_from("<Q", d, 14)[0])
count("rooms in the repeated answers", len(rooms_seen | {room}))
# Watchers by its code, more than a room takes; then its guest, and
# more guests by the used code.
joiners = [udp() for _ in range(10)]
for k, s in enumerate(joiners):
    s.sendto(join_request(100 + k, code, 2), server)
    count("watchers' joins")
    tally(answers([s], 1))
    answers([host], 1, 0.05)  # its Peer, when it came in
guest.sendto(join_request(2, code), server)
tally(answers([guest], 1))
answers([host], 1, 0.2)  # its Peer
for k in range(10):
    s = udp()
    s.sendto(join_request(200 + k, code), server)
    count("joins of a used code")
    tally(answers([s], 1))
    s.close()

# Paced: bursts of 50 and a breath, so that the server's socket is never
# what drops them.
def burst(sock, datagram, n, what, to=server):
    for k in range(n):
        sock.sendto(datagram, to)
        count(what)
        if k % 50 == 49:
            time.sleep(0.002)


burst(outsider, relay(room, 0, b"x" * 48), 1000, "relays from outside the room")
burst(guest, relay(room ^ 0x5555, 0, b"x" * 48), 1000, "relays for another room")
burst(guest, relay(room, 3, b"x" * 48), 300, "relays by the guest to a watcher")
burst(guest, relay(room, 12, b"x" * 48), 300, "relays to no slot")
for n in (1416, 1500, 4000, 9000, 65000):
    burst(outsider, relay(room, 0, bytes(n - 15)), 40, "oversize")
burst(outsider, b"\x00" * 40, 200, "not ours")
burst(outsider, MAGIC + bytes([5]) + b"\x01\x02", 200, "broken")
burst(outsider, padded(MAGIC + bytes([1]) + struct.pack("<QB", 9, 5)), 100, "broken")  # 5 locals, none there
count("answers to the outsider", len(answers([outsider], 10**6, 0.5)))

# The room's own guest, 5000 relays to its host at once, far past the
# room's rate of a second; its host reads them as they come.
host.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
for k in range(5000):
    guest.sendto(relay(room, 0, struct.pack("<I", k) + b"y" * 44), server)
    count("relays in a burst")
    if k % 100 == 99:
        time.sleep(0.001)
        tally(answers([host], 10**6, 0))
tally(answers([host], 10**6, 1.0))
print("attack done", flush=True)
for what in sorted(counts):
    print("%s %d" % (what, counts[what]))
