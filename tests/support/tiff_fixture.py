#!/usr/bin/python3
"""Writes a TIFF with tifffile from raw samples, for the TIFF source's tests.

tiff_fixture.py SAMPLES OUT WIDTH HEIGHT SAMPLES_PER_PIXEL BITS [KEY=VALUE...]

SAMPLES holds HEIGHT x WIDTH x SAMPLES_PER_PIXEL samples, interleaved, of
BITS (8 or 16) bits, 16-bit ones least significant byte first. Keys:
photometric, compression, predictor=1, planar=1, tile=HxW, rowsperstrip,
byteorder (< or >), bigtiff=1, extrasamples (comma-separated), dtype (the
samples are cast to it: float32, int32, uint32, int16, bool), colormap=1.
With SAMPLES "pattern", an 8-bit RGB image tiled in 256 x 256 and deflated
is made a tile at a time: sample (x, y, c) = (7x + 13y + 101c) mod 256.
"""
import sys

import numpy
import tifffile


def write_pattern(out, width, height):
    def tiles():
        for top in range(0, height, 256):
            for left in range(0, width, 256):
                y, x, c = numpy.mgrid[top:top + 256, left:left + 256, 0:3]
                yield ((7 * x + 13 * y + 101 * c) % 256).astype("u1")
    tifffile.imwrite(out, tiles(), shape=(height, width, 3), dtype="u1", photometric="rgb", tile=(256, 256),
                     compression="zlib", compressionargs={"level": 1})


def main():
    source, out, width, height, spp, bits = sys.argv[1:7]
    width, height, spp, bits = int(width), int(height), int(spp), int(bits)
    options = dict(arg.split("=", 1) for arg in sys.argv[7:])
    if source == "pattern":
        write_pattern(out, width, height)
        return
    data = numpy.fromfile(source, dtype="<u2" if bits == 16 else "u1")
    data = data.reshape(height, width, spp) if spp > 1 else data.reshape(height, width)
    if "dtype" in options:
        data = data.astype(options["dtype"])
    kwargs = {"photometric": options.get("photometric", "rgb" if spp >= 3 else "minisblack")}
    if options.get("planar") == "1":
        # tifffile takes separate planes as samples first.
        data = numpy.ascontiguousarray(numpy.moveaxis(data, 2, 0))
        kwargs["planarconfig"] = "separate"
    elif spp > 1:
        kwargs["planarconfig"] = "contig"
    if "compression" in options:
        kwargs["compression"] = options["compression"]
    if options.get("predictor") == "1":
        kwargs["predictor"] = True
    if "tile" in options:
        kwargs["tile"] = tuple(int(n) for n in options["tile"].split("x"))
    if "rowsperstrip" in options:
        kwargs["rowsperstrip"] = int(options["rowsperstrip"])
    if "extrasamples" in options:
        kwargs["extrasamples"] = options["extrasamples"].split(",")
    if options.get("colormap") == "1":
        kwargs["colormap"] = numpy.arange(3 * 256, dtype="u2").reshape(3, 256) * 85
    tifffile.imwrite(out, data, byteorder=options.get("byteorder", "<"), bigtiff=options.get("bigtiff") == "1",
                     **kwargs)


main()
