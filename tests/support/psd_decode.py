#!/usr/bin/python3
"""Decodes a PSD or PSB file with psd-tools, an independent reader.

Usage: psd_decode.py FILE OUT_RAW

Prints one line describing the file as psd-tools sees it and writes its merged
image to OUT_RAW as interleaved RGB (16-bit samples little-endian; RGBA as
stored when psd-tools finds transparency, with a line saying so), so a test
can compare every sample with what it gave the writer. Anything psd-tools
warns about is printed too.
"""
import io
import logging
import sys
import warnings

import numpy
from psd_tools import PSDImage
from psd_tools.api.numpy_io import get_transparency_index, has_transparency
from psd_tools.constants import Resource

path, out_path = sys.argv[1], sys.argv[2]

log = io.StringIO()
handler = logging.StreamHandler(log)
handler.setLevel(logging.WARNING)
logging.getLogger().addHandler(handler)

with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    psd = PSDImage.open(path)
    record = psd._record
    header = record.header
    planes = record.image_data.get_data(header)

problems = [line for line in log.getvalue().splitlines() if line]
problems += [str(warning.message) for warning in caught]

resolution = record.image_resources.get_data(Resource.RESOLUTION_INFO)
ppi = "none"
if resolution is not None:
    ppi = "%gx%g" % (resolution.horizontal / 65536, resolution.vertical / 65536)
    if resolution.horizontal_unit != 1 or resolution.vertical_unit != 1:
        ppi += " (not per inch)"
version_info = record.image_resources.get_data(Resource.VERSION_INFO)
real = "unknown" if version_info is None else str(int(version_info.has_composite))

# The compressed rows must fill the section exactly: the row-size table and
# then every row, nothing missing, nothing left over.
data = record.image_data.data
compression = record.image_data.compression.name
if compression == "RLE":
    count_type = ">u2" if header.version == 1 else ">u4"
    rows = header.height * header.channels
    counts = numpy.frombuffer(data, count_type, rows)
    expected = rows * counts.itemsize + int(counts.sum(dtype=numpy.uint64))
else:
    expected = header.width * header.height * header.channels * header.depth // 8
if expected != len(data):
    problems.append("image data holds %d bytes, its rows %d" % (len(data), expected))

# What psd-tools writes back for what it read must be the same bytes.
written = io.BytesIO()
record.write(written)
with open(path, "rb") as original:
    if written.getvalue() != original.read():
        problems.append("psd-tools writes the file back differently")

# A picture with transparency: its four channels as stored (the colour
# matted over white), and how psd-tools takes them.
samples_per_pixel = 3
transparency = None
if header.channels == 4 and has_transparency(psd):
    samples_per_pixel = 4
    transparency = "transparency: channel %d of 4, shown as %s" % (
        get_transparency_index(psd) % header.channels + 1, psd.topil().mode)
    # Its layers' pixels as psd-tools reads them, RGBA, for the test to
    # compare with the picture.
    maximum = 65535 if header.depth == 16 else 255
    for n, layer in enumerate(psd):
        transparency += "\nlayer %d: '%s' %s" % (n + 1, layer.name, layer.kind)
        pixels = numpy.round(layer.numpy() * maximum).astype("<u2" if header.depth == 16 else "u1")
        with open(out_path + ".layer%d" % (n + 1), "wb") as out:
            out.write(pixels.tobytes())

sample = numpy.dtype(">u2") if header.depth == 16 else numpy.dtype("u1")
channels = [numpy.frombuffer(plane, sample) for plane in planes[:samples_per_pixel]]
interleaved = numpy.stack(channels, axis=1).astype(sample.newbyteorder("<"))
with open(out_path, "wb") as out:
    out.write(interleaved.tobytes())

kind = {1: "PSD", 2: "PSB"}.get(header.version, "version %d" % header.version)
print("%s %dx%d %d-bit %s %d channels %s %s ppi real-merged=%s layers=%d" % (
    kind, header.width, header.height, header.depth, header.color_mode.name, header.channels,
    compression, ppi, real, len(list(psd))))
if transparency:
    print(transparency)
for problem in problems:
    print("problem: " + problem)
