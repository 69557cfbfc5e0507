#!/usr/bin/python3
"""Writes a stitched panorama's stand-in with a transparent border as an
8-bit KRO file: a colour gradient whose top and bottom edges wave, fully
transparent beyond them, with a soft edge of a few pixels.

    transparent_panorama.py OUT.kro WIDTH HEIGHT
"""
import struct
import sys

import numpy as np

out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
y, x = np.mgrid[0:height, 0:width].astype(np.float64)
u, v = x / (width - 1), y / (height - 1)
red = 255 * u
green = 40 + 200 * v
blue = 160 * (1 - v) + 60 * u
wave = 0.06 * height * np.sin(2 * np.pi * 3 * u)
top, bottom = 0.12 * height + wave, 0.88 * height + wave
edge = 4.0
alpha = np.clip(np.minimum(y - top, bottom - y) / edge, 0, 1) * 255
alpha[:, : int(0.02 * width)] = 0  # the first frame did not reach the left edge
pixels = np.stack([red, green, blue, alpha], axis=-1)
with open(out, "wb") as f:
    f.write(b"KRO\x01" + struct.pack(">IIII", width, height, 8, 4))
    f.write(np.round(pixels).astype(np.uint8).tobytes())
