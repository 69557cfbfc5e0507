#!/usr/bin/python3
"""Writes pyramidal TIFFs with tifffile, for the tests of reduced images.

tiff_pyramid_fixture.py KIND OUT WIDTH HEIGHT

The picture is a smooth 8-bit RGB gradient (red across, green down, blue
both ways), every image tiled in 128 x 128, uncompressed, so that a
level's bytes are a quarter of the level's above. KIND:
  plain      the full image alone
  subifds    levels halved down to 128 pixels wide, as SubIFDs marked as
             reduced resolution
  chain      the same levels as further images of the chain
  decoys     further images that must not stand for the picture, all white:
             a reduced image of other proportions, one in grey, and at half
             size a page of a document and an image not marked at all
"""
import sys

import numpy
import tifffile


def gradient(width, height):
    y, x = numpy.mgrid[0:height, 0:width]
    red = x * 255.0 / (width - 1)
    green = y * 255.0 / (height - 1)
    blue = (x + y) * 255.0 / (width + height - 2)
    return numpy.stack([red, green, blue], axis=2).round().astype("u1")


def halve(image):
    height, width = image.shape[0] // 2, image.shape[1] // 2
    sums = image[:2 * height, :2 * width].astype("u4").reshape(height, 2, width, 2, -1).sum(axis=(1, 3))
    return ((sums + 2) // 4).astype("u1")


def levels(image):
    out = []
    while image.shape[1] > 128:
        image = halve(image)
        out.append(image)
    return out


def main():
    kind, out, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    full = gradient(width, height)
    options = dict(tile=(128, 128), photometric="rgb")
    with tifffile.TiffWriter(out) as tiff:
        if kind == "plain":
            tiff.write(full, **options)
        elif kind == "subifds":
            smaller = levels(full)
            tiff.write(full, subifds=len(smaller), **options)
            for level in smaller:
                tiff.write(level, subfiletype=1, **options)
        elif kind == "chain":
            tiff.write(full, **options)
            for level in levels(full):
                tiff.write(level, subfiletype=1, **options)
        elif kind == "decoys":
            tiff.write(full, **options)
            white = numpy.full((height // 2, width // 2, 3), 255, "u1")
            tiff.write(numpy.full((height // 4, width // 2, 3), 255, "u1"), subfiletype=1, **options)
            tiff.write(white[:, :, 0], subfiletype=1, tile=(128, 128), photometric="minisblack")
            tiff.write(white, subfiletype=2, **options)
            tiff.write(white, **options)
        else:
            raise SystemExit("unknown kind " + kind)


main()
