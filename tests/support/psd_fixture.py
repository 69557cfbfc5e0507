#!/usr/bin/python3
"""Writes Photoshop test files with python3-psd-tools, a writer independent
of Tessaran, and the picture each should give as RAW bytes (RGB interleaved,
16-bit samples little-endian).

    psd_fixture.py CASE BITS VERSION WIDTH HEIGHT OUT.psd EXPECTED.raw [CASE ...]

(any number of files, seven arguments each, in one run).

VERSION is 1 (PSD) or 2 (PSB). For files Tessaran must refuse, EXPECTED.raw
is not written. CASE "raw" reads EXPECTED.raw instead, a RAW image, and
writes it as the merged image of a file without layers; CASE "raw-alpha"
reads it as RGBA and writes it as one transparent layer over the whole
canvas, with its merged image over white, as an editor saves a transparent
document ("raw-alpha-zip": the layer's channels ZIP-compressed). The layer pixels are read back through psd-tools and must be
what was written before the expected picture is composed from them.

A CASE ending in "+alpha" writes the same file, but EXPECTED.raw holds the
picture as RGBA: its colour unassociated (taken off the white matte a merged
image keeps; composed layers over nothing; black where nothing is) and its
transparency, fully opaque where the file has none.
"""
import sys

import numpy as np
from psd_tools import PSDImage
from psd_tools.constants import (BlendMode, ChannelID, Clipping, ColorMode, Compression, Resource,
                                 SectionDivider, Tag)
from psd_tools.psd import PSD
from psd_tools.psd.adjustments import Curves
from psd_tools.psd.header import FileHeader
from psd_tools.psd.image_data import ImageData
from psd_tools.psd.image_resources import ImageResource, ImageResources, VersionInfo
from psd_tools.psd.layer_and_mask import (ChannelData, ChannelDataList, ChannelImageData, ChannelInfo,
                                          GlobalLayerMaskInfo, LayerAndMaskInformation, LayerFlags, LayerInfo, LayerRecord,
                                          LayerRecords, MaskData, MaskFlags)
from psd_tools.psd.tagged_blocks import TaggedBlock, TaggedBlocks

def random_plane(w, h, low=0, high=None):
    return rng.integers(low, (maximum if high is None else high) + 1, size=(h, w)).astype(np.float64)


class Layer:
    """A layer as written: planes as values 0..maximum (float arrays)."""

    def __init__(self, name, left, top, w, h, alpha=None, opacity=255, fill=255, hidden=False,
                 mask=None, compression=Compression.RLE):
        self.name, self.left, self.top, self.w, self.h = name, left, top, w, h
        self.colour = [random_plane(w, h) for _ in range(3)]
        self.alpha = alpha(w, h) if alpha else None
        self.opacity, self.fill, self.hidden = opacity, fill, hidden
        self.mask = mask  # (left, top, w, h, default, plane) or None
        self.compression = compression
        self.blocks = []  # extra (key, data)
        self.blend = BlendMode.NORMAL
        self.group = None  # 'open' or 'end' for group records
        self.members = []


def group(name, members, opacity=255, hidden=False, blend=BlendMode.PASS_THROUGH, mask=None):
    g = Layer(name, 0, 0, 0, 0, opacity=opacity, hidden=hidden, mask=mask)
    g.group, g.members, g.blend = 'open', members, blend
    return g


def plane_bytes(plane):
    return np.round(plane).astype(dtype).tobytes()


def channel(data_id, plane, w, h, compression):
    data = ChannelData(compression=compression)
    data.set_data(plane_bytes(plane) if plane is not None else b'', w, h, bits, version)
    return ChannelInfo(id=data_id, length=0), data


def record_for(layer, end=False):
    """The record of a layer, a group (its own record) or a group's end marker."""
    infos, datas = [], []
    blocks = TaggedBlocks()
    if end:
        blocks.set_data(Tag.SECTION_DIVIDER_SETTING, kind=SectionDivider.BOUNDING_SECTION_DIVIDER)
        name, rect = '</Layer group>', (0, 0, 0, 0)
        flags = LayerFlags(visible=True)
    else:
        name = layer.name
        flags = LayerFlags(visible=not layer.hidden)
        rect = (layer.top, layer.left, layer.top + layer.h, layer.left + layer.w)
        if getattr(layer, 'inside_out', False):
            rect = (0, 0, -1, 0)  # how Photoshop stores an empty fill layer
        if layer.group:
            blocks.set_data(Tag.SECTION_DIVIDER_SETTING, kind=SectionDivider.OPEN_FOLDER, signature=b'8BIM',
                            blend_mode=layer.blend)
        else:
            for i in range(3):
                info, data = channel(i, layer.colour[i], layer.w, layer.h, layer.compression)
                infos.append(info)
                datas.append(data)
            if layer.alpha is not None:
                info, data = channel(ChannelID.TRANSPARENCY_MASK, layer.alpha, layer.w, layer.h, layer.compression)
                infos.insert(0, info)
                datas.insert(0, data)
        blocks.set_data(Tag.UNICODE_LAYER_NAME, name)
        if layer.fill != 255:
            blocks.set_data(Tag.BLEND_FILL_OPACITY, layer.fill)
        for key, data in layer.blocks:
            blocks[key] = TaggedBlock(key=key, data=data)
    mask_data = None
    if not end and layer.mask is not None:
        mleft, mtop, mw, mh, default, mplane = layer.mask
        info, data = channel(ChannelID.USER_LAYER_MASK, mplane, mw, mh, layer.compression)
        infos.append(info)
        datas.append(data)
        mask_data = MaskData(top=mtop, left=mleft, bottom=mtop + mh, right=mleft + mw,
                             background_color=default, flags=MaskFlags())
    record = LayerRecord(top=rect[0], left=rect[1], bottom=rect[2], right=rect[3], channel_info=infos,
                         blend_mode=BlendMode.NORMAL if layer is None or layer.group else layer.blend,
                         opacity=255 if end else layer.opacity, clipping=Clipping.BASE, flags=flags,
                         mask_data=mask_data, name=name if name.isascii() else '?', tagged_blocks=blocks)
    if not end and layer.group:
        record.blend_mode = BlendMode.NORMAL if layer.blend == BlendMode.PASS_THROUGH else layer.blend
    return record, ChannelDataList(datas)


def records(layers):
    """File order: bottom first; a group is its end marker, its members, its record."""
    out = []
    for layer in reversed(layers):  # `layers` is top first, as in a layers panel
        if layer.group:
            out.append(record_for(None, end=True))
            out.extend(records(layer.members))
        out.append(record_for(layer))
    return out


def mask_plane_at(layer, shape_w, shape_h):
    """The mask's weight (0..1) over the canvas."""
    weight = np.ones((shape_h, shape_w))
    if layer.mask is None:
        return weight
    mleft, mtop, mw, mh, default, mplane = layer.mask
    weight[:] = default / 255.0
    place(weight, mplane / maximum, mleft, mtop)
    return weight


def place(canvas, plane, left, top):
    """Copies the part of `plane` that falls on `canvas`."""
    h, w = plane.shape
    y0, x0 = max(0, top), max(0, left)
    y1, x1 = min(canvas.shape[0], top + h), min(canvas.shape[1], left + w)
    if y0 < y1 and x0 < x1:
        canvas[y0:y1, x0:x1] = plane[y0 - top:y1 - top, x0 - left:x1 - left]


def compose(layers, below):
    """Composes `layers` (top first) over `below`, premultiplied RGBA (4, H, W)."""
    for layer in reversed(layers):
        if layer.hidden:
            continue
        weight = mask_plane_at(layer, width, height)
        if layer.group:
            inner = compose(layer.members, np.zeros_like(below))
            weight = weight * layer.opacity / 255.0
            below = below * (1 - weight * inner[3]) + weight * inner
            continue
        coverage = np.zeros((height, width))
        place(coverage, np.ones((layer.h, layer.w)) if layer.alpha is None else layer.alpha / maximum,
              layer.left, layer.top)
        alpha = coverage * weight * (layer.opacity * layer.fill / 255.0 / 255.0)
        for c in range(3):
            colour = np.zeros((height, width))
            place(colour, layer.colour[c] / maximum, layer.left, layer.top)
            below[c] = below[c] * (1 - alpha) + colour * alpha
        below[3] = below[3] * (1 - alpha) + alpha
    return below


def picture(layers):
    canvas = compose(layers, np.ones((4, height, width)))
    return [np.floor(np.clip(canvas[c], 0, 1) * maximum + 0.5) for c in range(3)]


def transparent_picture(layers, matted):
    """The layers composed over nothing: colour (matted over white, or as
    libraries store it, unmatted and black where nothing is) and transparency."""
    canvas = compose(layers, np.zeros((4, height, width)))
    alpha = np.clip(canvas[3], 0, 1)
    colour = []
    for c in range(3):
        plain = np.divide(canvas[c], alpha, out=np.zeros_like(alpha), where=alpha > 0)
        value = plain * alpha + (1 - alpha) if matted else plain
        colour.append(np.floor(np.clip(value, 0, 1) * maximum + 0.5))
    return colour, np.floor(alpha * maximum + 0.5)


def over_white(colour, alpha):
    """Unmatted colour put over white by its transparency, in whole samples."""
    return [np.floor((c * alpha + maximum // 2) / maximum) + (maximum - alpha) for c in colour]


def transparency(w, h):
    plane = random_plane(w, h)
    plane[:, : w // 3] = 0          # fully transparent
    plane[:, w // 3: w // 2] = maximum  # opaque
    return plane


def scene():
    """Layers top first: transparency, opacity, fill, a user mask, a hidden layer, one outside the canvas."""
    w, h = width, height
    mask = (w // 4, -2, w // 2, h // 2 + 2, 255, random_plane(w // 2, h // 2 + 2))
    return [
        Layer('Hidden', 0, 0, w, h, hidden=True),
        Layer('Masked', -3, h // 3, w + 5, h - h // 3 + 4, alpha=transparency, mask=mask, opacity=200),
        Layer('Faded', w // 5, -4, w // 2, h // 2 + 4, opacity=128, fill=153,
              compression=Compression.ZIP_WITH_PREDICTION),
        Layer('Ünïcode Base', 0, 0, w, h, alpha=transparency, compression=Compression.ZIP),
    ]


def far_wide_scene():
    """Layers reaching far past the canvas on both sides, RLE, ZIP and raw,
    with transparency; their samples off the canvas are plain, so the files
    stay small."""
    w, h = width, height
    layers = []
    for name, reach, compression in (('Wide RLE', 150000, Compression.RLE),
                                     ('Wide ZIP', 90000, Compression.ZIP_WITH_PREDICTION),
                                     ('Wider raw', 3000, Compression.RAW)):
        layer = Layer(name, -reach, -1, w + 2 * reach, h + 2, alpha=transparency, compression=compression)
        for plane in layer.colour + [layer.alpha]:
            plane[:, :reach] = 7
            plane[:, reach + w:] = 9
        layers.append(layer)
    return layers + [Layer('Base', 0, 0, w, h)]


def grouped_scene():
    w, h = width, height
    gmask = (0, 0, w, h // 2, 0, random_plane(w, h // 2))
    return [
        group('Hidden group', [Layer('In hidden', 0, 0, w, h)], hidden=True),
        group('Faded group', [Layer('Top', 0, 0, w // 2, h, alpha=transparency),
                              Layer('Under', w // 4, 0, w // 2, h, alpha=transparency)],
              opacity=100, blend=BlendMode.NORMAL, mask=gmask),
        group('Pass group', [group('Nested', [Layer('Deep', 1, 1, w - 2, h - 2, alpha=transparency)])]),
        Layer('Base', 0, 0, w, h),
    ]


def write(layers, merged, version_info, colour_mode=ColorMode.RGB, merged_compression=Compression.RLE,
          layers_in_block=False, depth=None, merged_transparency=None, mark_transparency=False):
    """`merged_transparency`: a fourth merged channel, marked as the merged
    image's transparency by a negative layer count."""
    depth = depth or bits
    channels = 3 if colour_mode == ColorMode.RGB else (1 if colour_mode == ColorMode.GRAYSCALE else 4)
    if merged_transparency is not None:
        channels, merged = 4, list(merged) + [merged_transparency]
    header = FileHeader(version=version, channels=channels, height=height, width=width, depth=depth,
                        color_mode=colour_mode)
    resources = ImageResources.new()
    if version_info is None:
        del resources[Resource.VERSION_INFO]
    else:
        resources[Resource.VERSION_INFO].data.has_composite = version_info
    pairs = records(layers)
    count = -len(pairs) if merged_transparency is not None else len(pairs)
    info = LayerInfo(layer_count=count, layer_records=LayerRecords([p[0] for p in pairs]),
                     channel_image_data=ChannelImageData([p[1] for p in pairs])) if pairs else LayerInfo()
    blocks = TaggedBlocks()
    if mark_transparency:  # a file without layers says so of its merged image's fourth channel
        key = Tag.SAVING_MERGED_TRANSPARENCY16 if depth == 16 else Tag.SAVING_MERGED_TRANSPARENCY
        blocks[key] = TaggedBlock(key=key, data=b'')
    if layers_in_block and pairs:
        blocks.set_data(Tag.LAYER_16, info.layer_count, info.layer_records, info.channel_image_data)
        info = LayerInfo()
    image = ImageData(compression=merged_compression)
    fmt = {8: np.uint8, 16: np.dtype('>u2'), 32: np.dtype('>u4')}[depth]
    image.set_data([np.round(p).astype(fmt).tobytes() for p in merged[:channels]] +
                   [b''] * max(0, channels - len(merged)), header)
    psd = PSD(header=header, image_resources=resources,
              layer_and_mask_information=LayerAndMaskInformation(
                  layer_info=info, global_layer_mask_info=GlobalLayerMaskInfo(), tagged_blocks=blocks),
              image_data=image)
    with open(out_path, 'wb') as f:
        psd.write(f)


def check_read_back(layers):
    """psd-tools must read back every channel of every layer as written."""
    written = {}

    def collect(items):
        for layer in items:
            if layer.group:
                collect(layer.members)
            written[layer.name] = layer
    collect(layers)
    document = PSDImage.open(out_path)
    for layer in document.descendants():
        source = written[layer.name]
        for info, data in zip(layer._record.channel_info, layer._channels):
            if info.id == ChannelID.USER_LAYER_MASK:
                mleft, mtop, w, h, default, plane = source.mask
                assert (layer.mask.left, layer.mask.top, layer.mask.background_color) == (mleft, mtop, default)
            else:
                w, h = source.w, source.h
                plane = source.alpha if info.id == ChannelID.TRANSPARENCY_MASK else source.colour[info.id]
            read = np.frombuffer(data.get_data(w, h, bits, version), dtype=dtype).reshape(h, w)
            assert np.array_equal(read.astype(np.float64), plane), 'psd-tools reads other pixels in ' + layer.name
        assert (layer.opacity, layer.visible, layer.offset) == (source.opacity, not source.hidden,
                                                                  (source.left, source.top)) or source.group


def save_expected(planes, alpha=None):
    if keep_alpha:
        planes = list(planes) + [np.full((height, width), float(maximum)) if alpha is None else alpha]
    rgb = np.stack([np.round(p) for p in planes], axis=-1)
    with open(expected_path, 'wb') as f:
        f.write(rgb.astype(np.uint8 if bits == 8 else '<u2').tobytes())


def unmatted_from_white(colour, alpha):
    """Matted colour taken off white again, rounded to nearest in whole
    samples; black where the pixel is fully transparent."""
    a = alpha.astype(np.int64)
    out = []
    for c in colour:
        share = np.maximum(c.astype(np.int64) + a - maximum, 0)
        plain = np.minimum((share * maximum + a // 2) // np.maximum(a, 1), maximum)
        out.append(np.where(a > 0, plain, 0).astype(np.float64))
    return out


def layers_over_nothing(layers):
    """The composed picture as RGBA: unassociated colour and coverage."""
    return transparent_picture(layers, matted=False)


def merged_read_back():
    """The merged image as psd-tools reads it."""
    document = PSDImage.open(out_path)
    data = document._record.image_data.get_data(document._record.header)
    return [np.frombuffer(data[c], dtype=dtype).reshape(height, width).astype(np.float64) for c in range(3)]


def run(args):
    global case, bits, version, width, height, out_path, expected_path, maximum, dtype, rng, keep_alpha
    case, bits, version, width, height, out_path, expected_path = args
    keep_alpha = case.endswith('+alpha')
    case = case.removesuffix('+alpha')
    bits, version, width, height = int(bits), int(version), int(width), int(height)
    maximum = 255 if bits == 8 else 65535
    dtype = np.uint8 if bits == 8 else np.dtype('>u2')
    rng = np.random.default_rng(sum(map(ord, case)) + width * 7 + height + bits)

    layers = grouped_scene() if case.startswith('groups') else far_wide_scene() if case == 'far-wide' else scene()
    noise = [random_plane(width, height) for _ in range(3)]
    if case == 'merged-real':  # several layers and their correct merged image, marked real
        write(layers, picture(layers), True)
        save_expected(merged_read_back())
    elif case == 'merged-real-adjustment':  # a real merged image makes an adjustment layer harmless
        curves = Layer('Curves 1', 0, 0, 0, 0)
        curves.blocks.append((Tag.CURVES, Curves(is_map=False, version=1, count_map=0)))
        write([curves] + layers, noise, True)
        save_expected(merged_read_back())
    elif case == 'not-real':  # a stale merged image that says it is not real
        write(layers, noise, False)
        check_read_back(layers)
        save_expected(*layers_over_nothing(layers)) if keep_alpha else save_expected(picture(layers))
    elif case in ('blank', 'groups', 'far-wide'):  # a blank merged image and no word on it, as some writers leave
        write(layers, [np.zeros((height, width))] * 3, None, layers_in_block=bits == 16)
        check_read_back(layers)
        save_expected(*layers_over_nothing(layers)) if keep_alpha else save_expected(picture(layers))
    elif case == 'inside-out':  # an empty layer stored as top 0, left 0, bottom -1, right 0
        empty = Layer('Empty fill', 0, 0, 0, 0)
        empty.inside_out = True
        write([empty] + layers, noise, False)
        save_expected(picture(layers))
    elif case == 'changed':  # layers edited after the merged image was made
        old = picture(layers)
        layers[-1].colour[1] = random_plane(width, height)
        write(layers, old, None)
        check_read_back(layers)
        save_expected(picture(layers))
    elif case == 'unmatted':  # a real merged image with transparency, its colour stored unmatted
        colour, alpha = transparent_picture(layers, matted=False)
        write(layers, colour, True, merged_transparency=alpha)
        save_expected(colour, alpha) if keep_alpha else save_expected(over_white(colour, alpha))
    elif case == 'matted':  # the same as Photoshop stores it, matted over white
        colour, alpha = transparent_picture(layers, matted=True)
        write(layers, colour, True, merged_transparency=alpha)
        if keep_alpha:
            save_expected(unmatted_from_white(merged_read_back(), alpha), alpha)
        else:
            save_expected(merged_read_back())
    elif case == 'flat-matted':  # no layers, merged colour over white, its transparency marked by a tagged block
        colour, alpha = transparent_picture(layers, matted=True)
        write([], colour, True, merged_transparency=alpha, mark_transparency=True)
        if keep_alpha:
            save_expected(unmatted_from_white(merged_read_back(), alpha), alpha)
        else:
            save_expected(merged_read_back())
    elif case == 'stale':  # layers rewritten, the merged image they had kept and still marked real
        old = picture(layers)
        layers[-1].colour[1] = random_plane(width, height)
        write(layers, old, True)
        check_read_back(layers)
        save_expected(picture(layers))
    elif case == 'raw':
        samples = np.fromfile(expected_path, dtype=np.uint8 if bits == 8 else '<u2').reshape(height, width, 3)
        write([], [samples[:, :, c].astype(np.float64) for c in range(3)], True)
        assert all(np.array_equal(p, samples[:, :, c]) for c, p in enumerate(merged_read_back()))
    elif case in ('raw-alpha', 'raw-alpha-zip'):  # EXPECTED.raw as RGBA: one transparent layer over the canvas
        # (RLE, or ZIP), merged over white
        samples = np.fromfile(expected_path, dtype=np.uint8 if bits == 8 else '<u2').reshape(height, width, 4)
        layer = Layer('Layer 1', 0, 0, width, height, alpha=lambda w, h: samples[:, :, 3].astype(np.float64),
                      compression=Compression.ZIP if case == 'raw-alpha-zip' else Compression.RLE)
        layer.colour = [samples[:, :, c].astype(np.float64) for c in range(3)]
        alpha = samples[:, :, 3].astype(np.float64)
        write([layer], over_white(layer.colour, alpha), True, merged_transparency=alpha)
        check_read_back([layer])
    elif case == 'no-layers':
        write([], noise, None)
        save_expected(merged_read_back())
    elif case == 'no-layers-raw':  # the merged image stored uncompressed
        write([], noise, None, merged_compression=Compression.RAW)
        save_expected(merged_read_back())
    elif case == 'adjustment':
        curves = Layer('Curves 1', 0, 0, 0, 0)
        curves.blocks.append((Tag.CURVES, Curves(is_map=False, version=1, count_map=0)))
        write([curves] + layers, noise, False)
    elif case == 'multiply':
        layers[1].blend = BlendMode.MULTIPLY
        write(layers, noise, None)
    elif case == 'grayscale':
        write([], [random_plane(width, height)], None, colour_mode=ColorMode.GRAYSCALE)
    elif case == 'cmyk':
        write([], [random_plane(width, height) for _ in range(4)], None, colour_mode=ColorMode.CMYK)
    elif case == '32-bit':
        write([], [rng.integers(0, 2**32, size=(height, width)).astype(np.float64) for _ in range(3)], None, depth=32)
    elif case == 'zip-merged':
        write([], noise, None, merged_compression=Compression.ZIP)
    else:
        sys.exit('unknown case ' + case)


for first in range(1, len(sys.argv), 7):
    run(sys.argv[first:first + 7])
