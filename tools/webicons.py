#!/usr/bin/python3
"""Build-time tool: the page's icons, the game's own picture as the window
shows it: the field's top-left corner (red), the left paddle (light cyan)
and the ball (light grey around light blue) on a 64 x 64 cut of the 320 x
200 screen, each pixel a block of whole pixels.

    webicons.py OUT_FOLDER      writes icon-192.png and icon-512.png
"""
import os
import sys

from PIL import Image, ImageDraw

# The adapter's colours the picture uses (the game never changes them).
RED, LIGHT_CYAN, LIGHT_GREY, LIGHT_BLUE = (0xAA, 0, 0), (0x55, 0xFF, 0xFF), (0xAA, 0xAA, 0xAA), (0x55, 0x55, 0xFF)

cut = Image.new("RGB", (64, 64))
d = ImageDraw.Draw(cut)
d.line([(0, 63), (0, 0), (63, 0)], fill=RED)  # the field's outline from (0, 10)
d.rectangle([25, 20, 30, 40], fill=LIGHT_CYAN)  # a paddle: 6 x 21
d.ellipse([43, 21, 62, 39], fill=LIGHT_BLUE, outline=LIGHT_GREY)  # the ball in its 26 x 21 box
for size in (192, 512):
    cut.resize((size, size), Image.NEAREST).save(os.path.join(sys.argv[1], "icon-%d.png" % size), optimize=True)
