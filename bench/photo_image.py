#!/usr/bin/python3
"""Writes a photographic-looking test image, not noise: value noise summed over
octaves (large soft shapes down to fine texture, amplitude falling with the
scale, as in natural pictures), plus a little grain. JPEG's cost depends on
the picture, so the pyramid benchmark needs one like a photograph.

    photo_image.py WIDTH HEIGHT OUT.kro OUT.rgb

OUT.kro: an 8-bit KRO image (RGBA, the fourth sample 255); OUT.rgb: the same
pixels as headerless RGB, for other programs."""
import struct
import sys

import numpy as np

width, height = int(sys.argv[1]), int(sys.argv[2])
kro_path, rgb_path = sys.argv[3], sys.argv[4]
rng = np.random.default_rng(20)
# (cell size in pixels, amplitude): 1/f-like falloff.
octaves = [(4096, 70.0), (1024, 45.0), (256, 28.0), (64, 16.0), (16, 9.0), (4, 5.0)]
grids = [(cell, amp, rng.uniform(-1, 1, (height // cell + 2, width // cell + 2, 3)).astype(np.float32))
         for cell, amp in octaves]
xs = np.arange(width)


def octave(rows, cell, grid):
    """Bilinear value noise of one octave for the given rows."""
    gy, fy = np.divmod(rows, cell)
    gx, fx = np.divmod(xs, cell)
    fy = (fy / cell).astype(np.float32)[:, None, None]
    fx = (fx / cell).astype(np.float32)[None, :, None]
    # Smoothstep weights, so the cells do not show.
    fy = fy * fy * (3 - 2 * fy)
    fx = fx * fx * (3 - 2 * fx)
    top = grid[gy][:, gx] * (1 - fx) + grid[gy][:, gx + 1] * fx
    bottom = grid[gy + 1][:, gx] * (1 - fx) + grid[gy + 1][:, gx + 1] * fx
    return top * (1 - fy) + bottom * fy


with open(kro_path, "wb") as kro, open(rgb_path, "wb") as rgb:
    kro.write(b"KRO\x01" + struct.pack(">IIII", width, height, 8, 4))
    block = max(1, (1 << 22) // width)
    for start in range(0, height, block):
        rows = np.arange(start, min(height, start + block))
        picture = np.full((len(rows), width, 3), 128.0, np.float32)
        for cell, amp, grid in grids:
            picture += amp * octave(rows, cell, grid)
        picture += rng.normal(0, 2.0, picture.shape).astype(np.float32)
        pixels = np.clip(picture, 0, 255).astype(np.uint8)
        rgb.write(pixels.tobytes())
        alpha = np.full((len(rows), width, 1), 255, np.uint8)
        kro.write(np.concatenate([pixels, alpha], 2).tobytes())
