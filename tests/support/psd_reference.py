#!/usr/bin/python3
"""The picture psd-tools, an independent reader, gives for Photoshop files.

Usage: psd_reference.py MODE FILE OUT_RAW [MODE FILE OUT_RAW ...]

MODE "merged": the merged image stored in the file, colour only, exactly as
stored. MODE "merged-over-white": its colour put over white by its
transparency channel (for colour stored unmatted). MODE "composed": the
visible layers composed by psd-tools, then put over white. OUT_RAW gets the picture in the RAW layout (RGB interleaved, 16-bit
samples little-endian; "composed" gives 8-bit pictures, scaled to 16 bits
for 16-bit files).
"""
import logging
import sys
import warnings

import numpy as np
from psd_tools import PSDImage

logging.disable(logging.CRITICAL)
warnings.simplefilter("ignore")

for first in range(1, len(sys.argv), 3):
    mode, path, out_path = sys.argv[first:first + 3]
    psd = PSDImage.open(path)
    depth = psd._record.header.depth
    maximum = 255 if depth == 8 else 65535
    record = psd._record
    if mode in ("merged", "merged-over-white"):
        planes = record.image_data.get_data(record.header)
        sample = np.uint8 if depth == 8 else np.dtype(">u2")
        channels = [np.frombuffer(plane, sample).reshape(psd.height, psd.width).astype(np.float64)
                    for plane in planes]
        picture = np.stack(channels[:3], axis=-1)
        if mode == "merged-over-white":
            alpha = channels[3][:, :, None] / maximum
            picture = np.round(picture * alpha + maximum * (1 - alpha))
    elif mode == "composed":
        # psd-tools gives the layers with their transparency (RGBA).
        image = np.asarray(psd.composite(ignore_preview=True, color=1.0, alpha=0.0)).astype(np.float64)
        alpha = image[:, :, 3:] / 255.0 if image.shape[2] == 4 else 1.0
        picture = np.round((image[:, :, :3] * alpha + 255.0 * (1 - alpha)) * (maximum // 255))
    else:
        sys.exit("unknown mode " + mode)
    with open(out_path, "wb") as out:
        out.write(picture.astype(np.uint8 if depth == 8 else "<u2").tobytes())
