#!/usr/bin/python3
"""Links a browser's program that holds the game, and checks on the linker's
map that the game's module variables lie between the marks its save states
copy between (platform/pc/game_marks.cpp), and nothing else does.

    game_range.py MAP GAME_OBJECTS_FOLDER LINK COMMAND...

Runs the link command (given -Wl,--print-map), its map written to MAP; fails
the build, with the variables that lie wrong, when:
- a marker is missing, or the last lies before the first;
- a variable of the game's (a segment of an object of GAME_OBJECTS_FOLDER
  other than its constants and code) lies outside the marks of its kind;
- a variable of anything else lies between them.
"""
import re
import subprocess
import sys

map_path, folder, command = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(map_path, "w") as out:
    done = subprocess.run(command, stdout=out)
if done.returncode != 0:
    sys.exit(done.returncode)

# The map's lines: address ("-" outside memory), offset, size, then in the
# column of its kind an output section's name (DATA: memory's initial
# contents) or an output segment's in it (.rodata, .data, .bss...), an input
# segment's as "object:(segment)" (an archive's member as
# "archive(member):(segment)"), or a symbol's (demangled: any text).
line_re = re.compile(r"^\s*([0-9a-f]+|-)\s+[0-9a-f]+\s+([0-9a-f]+) (\s*)(.*?)\s*$")
input_re = re.compile(r"^(.*):\((\S+)\)$")
segments = []  # (address, size, object, segment, output segment)
section = output = None
columns = None
with open(map_path) as f:
    for line in f:
        if columns is None and "Out" in line and "Symbol" in line:
            columns = (line.index("Out"), line.index("In"), line.index("Symbol"))
            continue
        m = line_re.match(line)
        if not m or columns is None:
            continue
        addr, size, at, rest = m.group(1), int(m.group(2), 16), m.start(4), m.group(4)
        if at == columns[0]:
            if addr == "-":
                section, output = rest, None
            else:
                output = rest
        elif at == columns[1] and section == "DATA" and addr != "-":
            i = input_re.match(rest)
            if not i:
                print("game_range.py: a line of the map's not read: " + line.rstrip(), file=sys.stderr)
                sys.exit(1)
            segments.append((int(addr, 16), size, i.group(1), i.group(2), output))
if columns is None:
    print("game_range.py: the linker wrote no map", file=sys.stderr)
    sys.exit(1)

marks = {}
for at, size, obj, seg, _ in segments:
    m = re.fullmatch(r"\.(data|bss)\.pelixorn_game_(data|bss)_(first|last)", seg)
    if m and m.group(1) == m.group(2):
        marks.setdefault((m.group(1), m.group(3)), []).append(at)
problems = []
ranges = {}
for kind in ("data", "bss"):
    first, last = marks.get((kind, "first"), []), marks.get((kind, "last"), [])
    if len(first) != 1 or len(last) != 1 or last[0] <= first[0]:
        problems.append("the marks around the game's %s variables are not one each, in order: %s, %s" %
                        (kind, first, last))
    else:
        ranges[kind] = (first[0] + 1, last[0])

game = 0
for at, size, obj, seg, out in segments:
    if re.fullmatch(r"\.(data|bss)\.pelixorn_game_(data|bss)_(first|last)", seg) or size == 0:
        continue
    mine = folder in obj
    kind = "data" if seg.startswith(".data") else "bss" if seg.startswith(".bss") else None
    inside = [k for k, (lo, hi) in ranges.items() if at < hi and at + size > lo]
    if mine:
        if out == ".rodata":  # constants
            continue
        game += 1
        if kind is None or kind not in ranges or inside != [kind] or not (
                ranges[kind][0] <= at and at + size <= ranges[kind][1]):
            problems.append("the game's %s of %s lies outside its marks (at %#x)" % (seg, obj, at))
    elif inside:
        problems.append("%s of %s lies between the game's marks (at %#x)" % (seg, obj, at))
if not problems and game == 0:
    problems.append("no variable of the game's (%s) is on the map" % folder)
if problems:
    for p in problems:
        print("game_range.py: " + p, file=sys.stderr)
    sys.exit(1)
