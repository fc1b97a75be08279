#!/usr/bin/env python3
"""What each window of a network game showed of the other player's paddle,
from the two windows' pixel logs (bench/seen_probe.cpp, one a window, on
the one monotonic clock): the host's window plays the left paddle, the
guest's the right one.
  seen_count.py HOST_LOG GUEST_LOG
Per window it prints one line:
  WINDOW: corrections C a minute (S snapped back, J jumps) in P s of play,
  the largest jump N steps (X px); freezes F over 50 ms, the longest L ms;
  the step V px up/down, H px sideways (its own paddle's)
A window's own paddle is exact (its own player's inputs go in at once), so
the other side's window is the truth for the paddle it plays.
  - The step: the paddle moves by a fixed step on a steering frame; it is
    the commonest move of the window's own paddle, up or down and sideways.
  - A jump: the other's paddle moved by more than one step in one picture
    (a gap of at most 100 ms between two sightings of it whole: a steering
    frame comes every 114 ms, so no two real moves fit in it).
  - Snapped back: the other's paddle moved, then its next move, within
    300 ms, went back the other way along the same axis, and its own window
    showed no such there-and-back between the same places (from 1.5 s before
    to 0.3 s after): a guess of the other's inputs taken back.
  A move that is both counts once.
  - A freeze: the picture stood still for more than 50 ms between pictures
    that changed at the game's pace (at most 30 ms apart) before and after
    it: in play, the ball moves every frame; a game's end or its wait for a
    first key stands still until the next game and is not counted.
  - Play time: the run less the stands-still of over 1 s (the games' ends).
Not a test: it counts.
"""
import collections
import sys

LIMIT_LINES = 5_000_000


def read_log(path):
    pictures = []  # (t_us, (lx, ly), (rx, ry)), each None when not seen whole
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f):
            if n >= LIMIT_LINES:
                sys.exit(f"{path}: more than {LIMIT_LINES} lines")
            w = line.split()
            if len(w) == 6 and w[0] == "p":
                try:
                    t, lx, ly, rx, ry = (int(v) for v in w[1:])
                except ValueError:
                    sys.exit(f"{path}:{n + 1}: not a picture's line: {line.strip()[:80]}")
                pictures.append((t, None if lx < 0 else (lx, ly), None if rx < 0 else (rx, ry)))
    return pictures


def track(pictures, which):
    """The paddle's sightings whole: [(t, (x, y))], and its moves
    [(t, from, to, gap_us)] between consecutive sightings."""
    seen = [(p[0], p[which]) for p in pictures if p[which] is not None]
    moves = []
    for (t0, a), (t1, b) in zip(seen, seen[1:]):
        if a != b:
            moves.append((t1, a, b, t1 - t0))
    return seen, moves


def commonest(values, fallback):
    c = collections.Counter(v for v in values if v)
    return c.most_common(1)[0][0] if c else fallback


def there_and_back(moves, within_us):
    """(t of the first move, from, to) of each move followed by the move
    straight back, the second within within_us of the first (None: any)."""
    out = []
    for m1, m2 in zip(moves, moves[1:]):
        if m2[1] == m1[2] and m2[2] == m1[1] and (within_us is None or m2[0] - m1[0] <= within_us):
            out.append((m1[0], m1[1], m1[2], m2[0]))
    return out


def window_figures(name, own_pictures, own_index, other_window_pictures, other_index):
    _, own_moves = track(own_pictures, own_index)
    vstep = commonest((abs(b[1] - a[1]) for _, a, b, _ in own_moves), 10)
    hstep = commonest((abs(b[0] - a[0]) for _, a, b, _ in own_moves), 15)
    _, seen_moves = track(own_pictures, other_index)
    _, exact_moves = track(other_window_pictures, other_index)
    exact_back = there_and_back(exact_moves, None)

    corrected = {}
    jumps = snapped = 0
    largest = (0.0, 0)
    for t, a, b, gap in seen_moves:
        dx, dy = abs(b[0] - a[0]), abs(b[1] - a[1])
        if gap <= 100_000 and (dx > hstep or dy > vstep):
            jumps += 1
            corrected[t] = True
            steps = max(dx / hstep, dy / vstep)
            if steps > largest[0]:
                largest = (steps, max(dx, dy))
    for t1, a, b, t2 in there_and_back(seen_moves, 300_000):
        if any(e[1] == a and e[2] == b and t1 - 1_500_000 <= e[0] <= t1 + 300_000 for e in exact_back):
            continue
        snapped += 1
        corrected[t2] = True

    times = [p[0] for p in own_pictures]
    play_us = sum(b - a for a, b in zip(times, times[1:]) if b - a <= 1_000_000)
    freezes, longest = 0, 0
    for i in range(1, len(times) - 2):
        gap = times[i + 1] - times[i]
        if gap > 50_000 and times[i] - times[i - 1] <= 30_000 and times[i + 2] - times[i + 1] <= 30_000:
            freezes += 1
            longest = max(longest, gap)
    minutes = play_us / 60e6
    rate = len(corrected) / minutes if minutes > 0 else 0.0
    print(
        f"{name}: corrections {rate:.1f} a minute ({snapped} snapped back, {jumps} jumps) in {play_us / 1e6:.0f} s"
        f" of play, the largest jump {largest[0]:.1f} steps ({largest[1]} px); freezes {freezes} over 50 ms,"
        f" the longest {longest / 1000:.0f} ms; the step {vstep} px up/down, {hstep} px sideways;"
        f" moves of the other's paddle seen {len(seen_moves)}, made {len(exact_moves)}"
    )


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: seen_count.py HOST_LOG GUEST_LOG")
    host, guest = read_log(sys.argv[1]), read_log(sys.argv[2])
    # The picture's tuple: (t, left, right): the host plays the left paddle.
    window_figures("host's window", host, 1, guest, 2)
    window_figures("guest's window", guest, 2, host, 1)


if __name__ == "__main__":
    main()
