#!/usr/bin/env python3
"""Writes the small TIFF files that seed the reader and writer fuzz targets
(inputs/tiff): one tiny picture in the layouts and compressions the
viewer meets most. Needs the libtiff command-line tools (tiffcp).

    python3 fuzz/make-seeds.py
"""

import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def tiff(path, width, height, samples, bits, pixels, photometric, orientation=1):
    """An uncompressed little-endian TIFF of one strip."""
    entries = [
        (256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, bits), (259, 3, 1, 1),
        (262, 3, 1, photometric), (273, 4, 1, 0), (274, 3, 1, orientation),
        (277, 3, 1, samples), (278, 3, 1, height), (279, 4, 1, len(pixels)),
    ]
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_offset) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_offset
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    out += struct.pack("<I", 0) + pixels
    with open(path, "wb") as f:
        f.write(out)


def main():
    w, h = 12, 8
    grey = bytes((x * 20 + y * 7) % 256 for y in range(h) for x in range(w))
    rgb = bytes(v for y in range(h) for x in range(w) for v in (x * 20, y * 30, (x + y) * 10))
    bilevel = bytes(((y * 3 + x) % 5 == 0) * 0xF0 for y in range(h) for x in range(2))
    with tempfile.TemporaryDirectory() as tmp:
        raw = {name: os.path.join(tmp, name + ".tif") for name in ("grey", "rgb", "bilevel", "turned")}
        tiff(raw["grey"], w, h, 1, 8, grey, 1)
        tiff(raw["rgb"], w, h, 3, 8, rgb, 2)
        tiff(raw["bilevel"], 16, h, 1, 1, bilevel, 0)
        tiff(raw["turned"], w, h, 1, 8, grey, 1, orientation=6)
        seeds = {
            "grey-none.tif": ([raw["grey"]], []),
            "grey-lzw-predictor.tif": ([raw["grey"]], ["-c", "lzw:2"]),
            "grey-deflate-orientation6.tif": ([raw["turned"]], ["-c", "zip"]),
            "rgb-packbits-planar.tif": ([raw["rgb"]], ["-c", "packbits", "-p", "separate"]),
            "rgb-jpeg.tif": ([raw["rgb"]], ["-c", "jpeg"]),
            "rgb-zstd-tiled.tif": ([raw["rgb"]], ["-c", "zstd", "-t", "-w", "16", "-l", "16"]),
            "bilevel-g4.tif": ([raw["bilevel"]], ["-c", "g4"]),
            "three-pages-lzw.tif": ([raw["grey"], raw["rgb"], raw["bilevel"]], ["-c", "lzw"]),
        }
        for name, (sources, options) in seeds.items():
            out = os.path.join(HERE, "inputs", "tiff", name)
            subprocess.run(["tiffcp", *options, *sources, out], check=True)


if __name__ == "__main__":
    main()
