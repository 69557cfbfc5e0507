#!/usr/bin/python3
"""Draws the README's pictures of merged overlapping tiles into docs/, with
the command-line program of a build (make build first):

- merge-blend.png, merge-cut.png: a landscape tiled 600 x 400 with
  --overlap 32, its top-left tile brightened by a quarter as an editor's
  curve would, merged with --seams blend and with --seams cut; the part
  around the corner where the four tiles meet.
- merge-blur-cut.png, merge-blur-plain.png: every tile box-blurred on its
  own (reach 24, less than the overlap), merged with --seams cut; and the
  same blur of tiles cut without overlap, merged as usual.

Prints what it measured: the step at the boundary and the ramp across the
shared band, and whether the blurred tiles merge to the blur of the whole.

    merge_pictures.py [BUILD_DIR]"""
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
CLI = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build") / "tessaran-cli"
DOCS = ROOT / "docs"
WIDTH, HEIGHT, TILE_W, TILE_H, OVERLAP = 1200, 800, 600, 400, 32
BRIGHTER = 1.25
REACH = 24
# The part shown: around the corner (600, 400) where the four tiles meet.
CROP = (440, 290, 320, 220)


def cli(*args):
    return subprocess.run([str(CLI), *map(str, args), "-q"], check=True, capture_output=True, text=True).stdout


def read_raw(path, width, height):
    return np.fromfile(path, np.uint8).reshape(height, width, 3)


def box_blur(pixels, reach):
    """The mean of the (2 reach + 1)^2 pixels around each, the edge pixels
    repeated past the picture's edge, rounded to nearest."""
    side = 2 * reach + 1
    padded = np.pad(pixels.astype(np.int64), ((reach, reach), (reach, reach), (0, 0)), mode="edge")
    sums = padded.cumsum(0).cumsum(1)
    sums = np.pad(sums, ((1, 0), (1, 0), (0, 0)))
    h, w = pixels.shape[:2]
    total = sums[side:side + h, side:side + w] - sums[:h, side:side + w] - sums[side:side + h, :w] + sums[:h, :w]
    return ((total + side * side // 2) // (side * side)).astype(np.uint8)


def tiles_in(folder):
    return sorted(folder.glob("pic_*_x*y*.raw"))


def size_of(tile):
    return [int(n) for n in tile.name.split("_")[1].split("X")]


def edit_tiles(folder, edit):
    for tile in tiles_in(folder):
        width, height = size_of(tile)
        pixels = read_raw(tile, width, height)
        edit(tile, pixels).tofile(tile)


def merge(folder, seams, out):
    out.mkdir()
    args = ["merge", *tiles_in(folder), "--output-dir", out]
    if seams:
        args += ["--seams", seams]
    return pathlib.Path(cli(*args).strip())


def crop_png(merged, png):
    """The shown part, pixel for pixel, as the program cuts and previews it."""
    left, top, width, height = CROP
    region = pathlib.Path(cli("convert", merged, "--region", f"{left},{top},{width},{height}", "--format", "tiff",
                              "--output-dir", merged.parent).strip())
    cli("preview", region, "--size", max(width, height), "--output", png)


def main():
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        subprocess.run(["/usr/bin/python3", ROOT / "scripts/sample_picture.py", work / "pic.kro", str(WIDTH),
                        str(HEIGHT)], check=True)
        whole = read_raw(cli("convert", work / "pic.kro", "--output-dir", work).strip(), WIDTH, HEIGHT)

        # One tile brightened, merged both ways.
        bright = work / "bright"
        bright.mkdir()
        cli("tile", work / "pic.kro", "--size", f"{TILE_W}x{TILE_H}", "--overlap", OVERLAP, "--output-dir", bright)

        def brighten(tile, pixels):
            if "_x1y1_" not in tile.name:
                return pixels
            return np.clip(np.rint(pixels * BRIGHTER), 0, 255).astype(np.uint8)

        edit_tiles(bright, brighten)
        for seams in ("blend", "cut"):
            merged = merge(bright, seams, work / seams)
            crop_png(merged, DOCS / f"merge-{seams}.png")
            pixels = read_raw(merged, WIDTH, HEIGHT).astype(int)
            # Along row 100 and down column 100 (inside the brightened tile), across the band.
            band = slice(TILE_W - OVERLAP - 2, TILE_W + OVERLAP + 2)
            across = pixels[100, band, 1] / np.maximum(whole[100, band, 1].astype(int), 1)
            band = slice(TILE_H - OVERLAP - 2, TILE_H + OVERLAP + 2)
            down = pixels[band, 100, 1] / np.maximum(whole[band, 100, 1].astype(int), 1)
            print(f"{seams}: green over the unedited image along row 100, columns {TILE_W - OVERLAP - 2} to "
                  f"{TILE_W + OVERLAP + 1}: {np.round(across, 2).tolist()}")
            print(f"{seams}: ... down column 100, rows {TILE_H - OVERLAP - 2} to {TILE_H + OVERLAP + 1}: "
                  f"{np.round(down, 2).tolist()}")

        # Every tile blurred on its own, with and without overlap, merged with cut seams.
        expected = box_blur(whole, REACH)
        for name, overlap in (("cut", OVERLAP), ("plain", 0)):
            folder = work / f"blur-{name}"
            folder.mkdir()
            cli("tile", work / "pic.kro", "--size", f"{TILE_W}x{TILE_H}", "--overlap", overlap, "--output-dir", folder)
            edit_tiles(folder, lambda tile, pixels: box_blur(pixels, REACH))
            merged = merge(folder, "cut" if overlap else None, work / f"merged-{name}")
            crop_png(merged, DOCS / f"merge-blur-{name}.png")
            pixels = read_raw(merged, WIDTH, HEIGHT)
            wrong = np.argwhere((pixels != expected).any(axis=2))
            print(f"blur, tiles {'with --overlap ' + str(OVERLAP) + ', cut' if overlap else 'without overlap'}: "
                  f"{len(wrong)} pixels differ from the blur of the whole image"
                  + (f", columns {wrong[:, 1].min()} to {wrong[:, 1].max()}, largest difference "
                     f"{np.abs(pixels.astype(int) - expected).max()}" if len(wrong) else ""))
    for png in sorted(DOCS.glob("merge-*.png")):
        print(f"wrote {png.relative_to(ROOT)} ({os.path.getsize(png)} bytes)")


main()
