#!/usr/bin/python3
"""Cuts a RAW image into tiles for bench/merge_overlap.sh, as the tiler names them.

overlap_tiles.py RAW WIDTH HEIGHT BYTES_PER_PIXEL TILE OVERLAP OUTDIR

Tile (C, R) of TILE x TILE holds its own part of the grid widened by OVERLAP
on each side that has a neighbour, clipped at the image's edges, and is
named NAME_wXh_xCyR_oN.raw (w x h the file's own size); with OVERLAP 0 the
names carry no _oN, as without overlap.
"""
import os
import sys

import numpy


def main():
    raw, width, height, bpp, tile, overlap, out = sys.argv[1:8]
    width, height, bpp, tile, overlap = int(width), int(height), int(bpp), int(tile), int(overlap)
    image = numpy.memmap(raw, dtype="u1", mode="r", shape=(height, width * bpp))
    name = os.path.basename(raw).rsplit("_", 1)[0]
    suffix = "_o%d" % overlap if overlap else ""
    for row in range(1, (height + tile - 1) // tile + 1):
        y0 = 0 if row == 1 else (row - 1) * tile - overlap
        y1 = min(height, row * tile + overlap)
        for column in range(1, (width + tile - 1) // tile + 1):
            x0 = 0 if column == 1 else (column - 1) * tile - overlap
            x1 = min(width, column * tile + overlap)
            path = os.path.join(out, "%s_%dX%d_x%dy%d%s.raw" % (name, x1 - x0, y1 - y0, column, row, suffix))
            numpy.ascontiguousarray(image[y0:y1, x0 * bpp:x1 * bpp]).tofile(path)


main()
