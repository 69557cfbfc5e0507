#!/usr/bin/python3
"""Draws the picture of docs/web-viewer.png: a mountain lake at dusk (sky
gradient, sun, three ridges, water reflecting them), 3200 x 2000 pixels, into
the PNG file named first. Smooth, so the viewer shows it as it would a photo."""
import numpy as np, struct, zlib, sys
W, H = 3200, 2000
y = np.linspace(0, 1, H)[:, None]
x = np.linspace(0, 1, W)[None, :]
horizon = 0.62
img = np.zeros((H, W, 3))
sky_top, sky_low = np.array([24, 40, 92]), np.array([250, 170, 110])
t = np.clip(y / horizon, 0, 1)
img[:] = sky_top * (1 - t[..., None]) ** 1.2 + sky_low * (1 - (1 - t[..., None]) ** 1.2)
# sun with glow
sx, sy = 0.70, 0.30
d = np.sqrt(((x - sx) * W / H) ** 2 + (y - sy) ** 2)
img += (np.exp(-(d / 0.05) ** 2) * 120)[..., None] * np.array([1, 0.85, 0.6])
img[d < 0.035] = [255, 236, 190]
def ridge(base, amp, seed, freqs):
    r = np.random.default_rng(seed)
    h = np.full(W, base)
    for f in freqs:
        h += amp / f ** 0.9 * np.sin(2 * np.pi * (f * x[0] + r.random())) * 0.5
    return h
for base, amp, seed, col in [(0.40, 0.10, 1, (112, 96, 140)), (0.48, 0.09, 2, (70, 62, 100)), (0.56, 0.07, 3, (36, 40, 60))]:
    h = ridge(base, amp, seed, [1, 2.3, 5.1, 11.7, 23.9])
    mask = (y >= h[None, :]) & (y < horizon)
    shade = np.clip((y - h[None, :]) * 4, 0, 0.4)
    col = np.array(col, float)
    img[mask] = (col * (1 - shade[..., None]) + np.array([20, 20, 30]) * shade[..., None])[mask]
# water: mirror of the land and sky above the horizon, darkened, with ripples
hy = int(horizon * H)
rows = np.arange(hy, H)
src = np.clip(2 * hy - rows, 0, hy - 1)
ripple = (np.sin(rows[:, None] * 0.35 + np.sin(x * 60) * 3) * 6).astype(int)
cols = np.clip(np.arange(W)[None, :] + ripple, 0, W - 1)
img[hy:] = img[src[:, None], cols] * 0.72 + np.array([10, 20, 35])
img = np.clip(img, 0, 255).astype(np.uint8)
raw = b''.join(b'\x00' + img[r].tobytes() for r in range(H))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))
