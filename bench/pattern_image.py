#!/usr/bin/python3
"""Writes a large 8-bit picture quickly, as KRO and as headerless RGB.

    pattern_image.py WIDTH HEIGHT OUT.kro OUT.rgb

A pattern that differs in every row and column (so a picture upside down
or shifted shows), made 256 rows at a time. OUT.kro: RGBA, the fourth
sample 255; OUT.rgb: the same pixels as RGB, for other programs."""
import struct
import sys

import numpy as np

width, height = int(sys.argv[1]), int(sys.argv[2])
x = np.arange(width, dtype=np.uint32)
with open(sys.argv[3], "wb") as kro, open(sys.argv[4], "wb") as rgb:
    kro.write(b"KRO\x01" + struct.pack(">IIII", width, height, 8, 4))
    for top in range(0, height, 256):
        y = np.arange(top, min(top + 256, height), dtype=np.uint32)[:, None]
        pixels = np.empty((y.shape[0], width, 4), np.uint8)
        pixels[:, :, 0] = (x // 64 + y // 48) & 255
        pixels[:, :, 1] = (x * 7 + y * 3) & 255
        pixels[:, :, 2] = (y // 64) & 255
        pixels[:, :, 3] = 255
        kro.write(pixels.tobytes())
        rgb.write(pixels[:, :, :3].tobytes())
