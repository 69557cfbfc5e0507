#!/usr/bin/python3
"""Photoshop tiles for bench/merge.sh, written here rather than by the tiler.

    psd_tiles.py flat BITS TILE.raw... : beside each RAW tile NAME_WxH_xCyR.raw,
        NAME_WxH_xCyR.psd with its pixels as the merged image (RLE, marked real),
        as the tiling writes Photoshop tiles
    psd_tiles.py layered BITS WIDTH HEIGHT OUT.psd : a file of three layers
        (a full one, one with transparency, one with a mask) and a blank merged
        image, which the merge composes

RLE rows are literal PackBits runs of 128 bytes, which is what random
samples compress to.
"""
import re
import struct
import sys

import numpy as np


def packbits_literal(row):
    out = bytearray()
    for start in range(0, len(row), 128):
        chunk = row[start:start + 128]
        out.append(len(chunk) - 1)
        out += chunk
    return bytes(out)


def packbits_repeat(value, size):
    """A row of `size` equal bytes."""
    out = bytearray()
    for start in range(0, size, 128):
        out += bytes([257 - min(128, size - start), value])
    return bytes(out)


def header(width, height, bits, large, real=True):
    data = b'8BPS' + struct.pack('>H6xHIIHH', 2 if large else 1, 3, height, width, bits, 3)
    data += struct.pack('>I', 0)  # colour-mode data
    if not real:  # no version info: the merged image is not said to be real
        return data + struct.pack('>I', 0)
    version_info = struct.pack('>IB', 1, 1) + struct.pack('>I', 0) * 2 + struct.pack('>I', 1) + b'\0'
    resource = b'8BIM' + struct.pack('>H', 0x0421) + b'\0\0' + struct.pack('>I', 17) + version_info
    return data + struct.pack('>I', len(resource)) + resource


def rle_image(planes, large):
    """Compression word, row counts of every channel, then the rows."""
    rows = [packbits_literal(row.tobytes()) for plane in planes for row in plane]
    count = '>I' if large else '>H'
    return struct.pack('>H', 1) + b''.join(struct.pack(count, len(r)) for r in rows) + b''.join(rows)


def flat(bits, tiles):
    for tile in tiles:
        width, height = map(int, re.search(r'_(\d+)X(\d+)_x\d+y\d+\.raw$', tile).groups())
        samples = np.fromfile(tile, dtype=np.uint8 if bits == 8 else '<u2').reshape(height, width, 3)
        planes = [samples[:, :, c].astype(np.uint8 if bits == 8 else '>u2') for c in range(3)]
        large = max(width, height) > 30000
        with open(tile[:-4] + ('.psb' if large else '.psd'), 'wb') as f:
            f.write(header(width, height, bits, large))
            f.write(struct.pack('>Q' if large else '>I', 0))  # no layers
            f.write(rle_image(planes, large))


def layered(bits, width, height, out):
    """Rows of one value per layer channel, so the file stays small whatever its size."""
    large = max(width, height) > 30000
    length = '>Q' if large else '>I'
    count = '>I' if large else '>H'
    sample = 1 if bits == 8 else 2
    layers = [  # name, (top, left, bottom, right), {channel id: value}, mask rectangle
        ('Base', (0, 0, height, width), {0: 40, 1: 90, 2: 200}, None),
        ('Glass', (height // 4, width // 4, height, width), {-1: 100, 0: 250, 1: 10, 2: 10}, None),
        ('Masked', (0, width // 2, height // 2, width), {0: 5, 1: 250, 2: 5, -2: 180},
         (0, width // 2, height // 2, width)),
    ]

    def channel(value, rows, columns):
        """(bytes before the rows, one row, number of rows)."""
        row = packbits_repeat(value, columns * sample)
        return struct.pack('>H', 1) + struct.pack(count, len(row)) * rows, row, rows

    records, channels = b'', []
    for name, (top, left, bottom, right), values, mask in layers:
        mine = []
        for cid, value in values.items():
            rect = mask if cid == -2 else (top, left, bottom, right)
            mine.append((cid, channel(value, rect[2] - rect[0], rect[3] - rect[1])))
        record = struct.pack('>4iH', top, left, bottom, right, len(mine))
        for cid, (head, row, rows) in mine:
            record += struct.pack('>h', cid) + struct.pack(length, len(head) + len(row) * rows)
        record += b'8BIMnorm' + struct.pack('>BBBx', 255, 0, 0)
        mask_data = struct.pack('>4iBBxx', *mask, 255, 0) if mask else b''
        pascal = bytes([len(name)]) + name.encode()
        pascal += b'\0' * (-len(pascal) % 4)
        extra = struct.pack('>I', len(mask_data)) + mask_data + struct.pack('>I', 0) + pascal
        records += record + struct.pack('>I', len(extra)) + extra
        channels += [c for _, c in mine]
    info_length = 2 + len(records) + sum(len(head) + len(row) * rows for head, row, rows in channels)
    pad = info_length % 2
    with open(out, 'wb') as f:
        f.write(header(width, height, bits, large, real=False))
        f.write(struct.pack(length, len(struct.pack(length, 0)) + info_length + pad + 4))
        f.write(struct.pack(length, info_length + pad) + struct.pack('>h', len(layers)) + records)
        for head, row, rows in channels:
            f.write(head)
            for _ in range(rows):
                f.write(row)
        f.write(b'\0' * pad + struct.pack('>I', 0))  # no global layer mask
        blank = packbits_repeat(0, width * sample)  # a blank merged image
        f.write(struct.pack('>H', 1) + struct.pack(count, len(blank)) * (3 * height))
        for _ in range(3 * height):
            f.write(blank)


if sys.argv[1] == 'flat':
    flat(int(sys.argv[2]), sys.argv[3:])
else:
    layered(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
