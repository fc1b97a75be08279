#!/usr/bin/python3
"""cmake/game_range.py, the check of a browser's link, on maps made here:
it passes the game's variables between their marks, and fails, naming them,
a variable of the game's outside them, another's inside them, a mark
missing or out of order, a variable of the game's of a kind it does not
copy; symbols' demangled names on the map do not mislead it.  The link
command it runs is cat, which gives it the map.

    game_range_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

check_py = os.path.join(sys.argv[1], "cmake", "game_range.py")
GAME = "game/CMakeFiles/pelixorn_game_code.dir/"
MARKS = "game/CMakeFiles/pelixorn_game_%s.dir/__/platform/pc/game_marks.cpp.o"
HEAD = "    Addr      Off     Size Out     In      Symbol\n       -      189     1a50 CODE\n"


def seg(addr, size, obj, name):
    return "%8x %8x %8x         %s:(%s)\n" % (addr, 0x1000 + addr, size, obj, name)


def sym(addr, size, name):
    return "%8x %8x %8x                 %s\n" % (addr, 0x1000 + addr, size, name)


def out(addr, size, name):
    return "%8x %8x %8x %s\n" % (addr, 0x1000 + addr, size, name)


def data(*inner):
    return "       -     1bd9      2ea DATA\n" + "".join(inner)


RODATA = out(0x400, 0x30, ".rodata") + seg(0x400, 0x10, GAME + "game_loop.cpp.o", ".rodata._ZN12_GLOBAL__N_18kSmileysE") + \
    sym(0x400, 0x10, "(anonymous namespace)::kSmileys")
GOOD_DATA = [out(0x630, 0x40, ".data"), seg(0x630, 4, "libc.a(stdout.o)", ".data.other"),
             seg(0x640, 1, MARKS % "first", ".data.pelixorn_game_data_first"),
             seg(0x642, 2, GAME + "game_loop.cpp.o", ".data.ball_x"), sym(0x642, 2, "ball_x"),
             seg(0x650, 1, MARKS % "last", ".data.pelixorn_game_data_last")]
GOOD_BSS = [out(0x700, 0x40, ".bss"), seg(0x700, 1, MARKS % "first", ".bss.pelixorn_game_bss_first"),
            seg(0x702, 2, GAME + "flow.cpp.o", ".bss.control_mode"),
            seg(0x710, 1, MARKS % "last", ".bss.pelixorn_game_bss_last"),
            seg(0x720, 4, "libc.a(errno.o)", ".bss.__errno_storage")]


def bss_with(*lines):
    return GOOD_BSS[:3] + list(lines) + GOOD_BSS[3:]


cases = [
    ("the game's variables between their marks", data(RODATA, *GOOD_DATA, *GOOD_BSS), None),
    ("a variable of the game's after the last mark",
     data(RODATA, *GOOD_DATA, *GOOD_BSS, seg(0x730, 2, GAME + "steering.cpp.o", ".bss.frame_counter")),
     ".bss.frame_counter of " + GAME + "steering.cpp.o lies outside its marks"),
    ("another's variable between the marks",
     data(RODATA, *GOOD_DATA, *bss_with(seg(0x704, 4, "libc.a(libc.o)", ".bss.__libc"))),
     ".bss.__libc of libc.a(libc.o) lies between the game's marks"),
    ("a mark missing", data(RODATA, *GOOD_DATA[:-1], *GOOD_BSS), "marks around the game's data variables"),
    ("the marks out of order",
     data(RODATA, *[l.replace("_first", "_x").replace("_last", "_first").replace("_x", "_last") for l in GOOD_DATA],
          *GOOD_BSS), "marks around the game's data variables"),
    ("a variable of the game's of a kind not copied",
     data(RODATA, *GOOD_DATA, *GOOD_BSS, out(0x800, 4, ".tdata"), seg(0x800, 4, GAME + "flow.cpp.o", ".tdata.x")),
     ".tdata.x of " + GAME + "flow.cpp.o lies outside its marks"),
    ("no variable of the game's at all",
     data(out(0x630, 0x40, ".data"), seg(0x640, 1, MARKS % "first", ".data.pelixorn_game_data_first"),
          seg(0x650, 1, MARKS % "last", ".data.pelixorn_game_data_last"), GOOD_BSS[0], GOOD_BSS[1], GOOD_BSS[3]),
     "no variable of the game's"),
]

failures = 0
with tempfile.TemporaryDirectory() as work:
    for what, body, says in cases:
        fixture = os.path.join(work, "fixture.map")
        with open(fixture, "w") as f:
            f.write(HEAD + body)
        done = subprocess.run([sys.executable, check_py, os.path.join(work, "out.map"), "pelixorn_game_code.dir/",
                               "cat", fixture], capture_output=True, text=True)
        ok = done.returncode == 0 if says is None else done.returncode != 0 and says in done.stderr
        print(("ok: " if ok else "FAIL: ") + what + ("" if ok else " (%d: %s)" % (done.returncode, done.stderr)))
        failures += not ok
sys.exit(1 if failures else 0)
