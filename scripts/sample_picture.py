#!/usr/bin/env python3
"""Renders a landscape (sky, sun, hills, a lake with reflections, grass) into
an 8-bit KRO file, as a picture for the viewer's screenshots.

Usage: sample_picture.py OUT.kro [WIDTH HEIGHT]"""
import struct
import sys

import numpy as np


def render(width, height):
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    u, v = x / width, y / height
    rng = np.random.default_rng(7)

    # Sky: deep blue at the top to a warm haze at the horizon.
    horizon = 0.55
    t = np.clip(v / horizon, 0, 1)[..., None]
    sky = (1 - t) * np.array([40, 80, 170]) + t * np.array([250, 190, 140])
    # The sun and its glow.
    d = np.hypot(u - 0.68, (v - 0.40) * height / width)
    sky += (np.exp(-(d / 0.05) ** 2) * 120 + np.exp(-(d / 0.2) ** 2) * 50)[..., None] * np.array([1.0, 0.85, 0.5])
    picture = sky

    # Two ranges of hills, far ones bluish, near ones green.
    def ridge(base, amplitude, waves, phase):
        return base - amplitude * sum(np.sin(u[0] * f * 2 * np.pi + phase * k) / k for k, f in enumerate(waves, 1))

    far = ridge(0.47, 0.05, (1.3, 3.7, 9.1), 0.9)
    near = ridge(0.53, 0.04, (0.8, 2.9, 7.3, 15.0), 2.1)
    far_mask = (v > far[None, :]) & (v <= horizon)
    near_mask = (v > near[None, :]) & (v <= horizon)
    shade = ((v - far[None, :]) * 4)[..., None]
    picture = np.where(far_mask[..., None], np.array([90, 110, 150]) + shade * 60, picture)
    shade = np.clip((v - near[None, :]) * 12, 0, 1)[..., None]
    picture = np.where(near_mask[..., None], (1 - shade) * np.array([70, 120, 60]) + shade * np.array([30, 70, 35]),
                       picture)

    # The lake below the horizon mirrors the sky and the hills, with ripples.
    below = v > horizon
    mirrored = np.clip(2 * horizon - v + 0.004 * np.sin(v * height * 0.9), 0, horizon - 1e-6)
    rows = (mirrored * height).astype(int)
    reflection = picture[rows, x.astype(int)] * np.array([0.75, 0.8, 0.9])
    lake = reflection

    # Grass in the foreground: strands of fine detail, seen at 8:1.
    grass = np.array([60, 110, 40]) + (rng.normal(0, 1, (height, width, 1)) * 18)
    strands = np.sin(x * 0.9 + rng.normal(0, 0.4, (height, width)) * 3)[..., None] * 20
    grass_line = 0.8 + 0.015 * np.sin(u * 40)
    picture = np.where(below[..., None], np.where((v > grass_line)[..., None], grass + strands, lake), picture)
    # A little grain everywhere, as a camera gives.
    picture += rng.normal(0, 2.5, picture.shape)
    return np.clip(picture, 0, 255).astype(np.uint8)


def main():
    out = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) == 4 else (3000, 2000)
    rgb = render(width, height)
    rgba = np.concatenate([rgb, np.full((height, width, 1), 255, np.uint8)], axis=2)
    with open(out, "wb") as kro:
        kro.write(b"KRO" + struct.pack(">BIIII", 1, width, height, 8, 4))
        kro.write(rgba.tobytes())


if __name__ == "__main__":
    main()
