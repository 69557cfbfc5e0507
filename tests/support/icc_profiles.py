#!/usr/bin/python3
"""Colour profiles in image files, through readers independent of Tessaran.

    icc_profiles.py read FILE...
        For each file, one line: FILE, a tab, then the SHA-256 of the ICC
        profile it embeds and, after another tab, the profile's description
        (PIL's ImageCms), or "none". TIFF and BigTIFF through tifffile,
        Photoshop files through psd-tools, JPEG, PNG and WebP through PIL;
        a .icc file is itself the profile.

    icc_profiles.py write-tiff PROFILE.icc OUT.tif [bigtiff]
    icc_profiles.py write-psd PROFILE.icc OUT.psd
        A 40 x 30 RGB picture (8 bits) embedding PROFILE.icc, written with
        tifffile or psd-tools; its pixels as RAW bytes in OUT.raw beside it.
"""
import hashlib
import io
import sys

import numpy as np


def described(icc):
    if icc is None:
        return "none"
    from PIL import ImageCms
    description = ImageCms.getProfileDescription(ImageCms.ImageCmsProfile(io.BytesIO(icc))).strip()
    return hashlib.sha256(icc).hexdigest() + "\t" + description


def embedded(path):
    with open(path, "rb") as f:
        start = f.read(4)
    if path.endswith(".icc"):
        with open(path, "rb") as f:
            return f.read()
    if start in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        import tifffile
        with tifffile.TiffFile(path) as tiff:
            tag = tiff.pages[0].tags.get(34675)
            return bytes(tag.value) if tag is not None else None
    if start == b"8BPS":
        from psd_tools import PSDImage
        from psd_tools.constants import Resource
        psd = PSDImage.open(path)
        return psd.image_resources.get_data(Resource.ICC_PROFILE)
    from PIL import Image
    with Image.open(path) as image:
        image.load()
        return image.info.get("icc_profile")


def picture():
    return (np.arange(30 * 40 * 3) % 251).astype(np.uint8).reshape(30, 40, 3)


def write_tiff(icc, out, big):
    import tifffile
    tifffile.imwrite(out, picture(), photometric="rgb", bigtiff=big, extratags=[(34675, "B", len(icc), icc, True)])


def write_psd(icc, out):
    from psd_tools.constants import ColorMode, Compression, Resource
    from psd_tools.psd import PSD
    from psd_tools.psd.header import FileHeader
    from psd_tools.psd.image_data import ImageData
    from psd_tools.psd.image_resources import ImageResource, ImageResources
    from psd_tools.psd.layer_and_mask import LayerAndMaskInformation
    pixels = picture()
    header = FileHeader(version=1, channels=3, height=30, width=40, depth=8, color_mode=ColorMode.RGB)
    resources = ImageResources.new()
    resources[Resource.ICC_PROFILE] = ImageResource(key=Resource.ICC_PROFILE, data=icc)
    image = ImageData(compression=Compression.RLE)
    image.set_data([pixels[:, :, c].tobytes() for c in range(3)], header)
    psd = PSD(header=header, image_resources=resources, layer_and_mask_information=LayerAndMaskInformation(),
              image_data=image)
    with open(out, "wb") as f:
        psd.write(f)


def main():
    action = sys.argv[1]
    if action == "read":
        for path in sys.argv[2:]:
            print(path + "\t" + described(embedded(path)))
        return
    with open(sys.argv[2], "rb") as f:
        icc = f.read()
    out = sys.argv[3]
    if action == "write-tiff":
        write_tiff(icc, out, len(sys.argv) > 4 and sys.argv[4] == "bigtiff")
    else:
        write_psd(icc, out)
    with open(out.rsplit(".", 1)[0] + ".raw", "wb") as f:
        f.write(picture().tobytes())


main()
