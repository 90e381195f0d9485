#!/usr/bin/python3
"""Draws the program's icon and writes it as a Windows icon file with four images.

The picture: an indigo rounded square holding a white arrow that points down into an open tray, the
folder being filled from the server. Everything is drawn here from a few shapes with 4x4 supersampling,
so the icon needs no image tools and its source is this file.

usage: make_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)   # the last one is stored as PNG, the others as 32-bit bitmaps
SUPERSAMPLE = 4

INDIGO_TOP = (129, 132, 248)
INDIGO_BOTTOM = (79, 70, 229)
WHITE = (255, 255, 255)


def inside_rounded_square(x, y, radius):
    """x, y in the unit square; corners rounded with `radius`."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_glyph(x, y):
    """The white arrow and tray, in unit coordinates (y grows downwards)."""
    shaft = 0.44 <= x <= 0.56 and 0.18 <= y <= 0.50
    # Arrow head: a triangle from (0.27, 0.45) to (0.73, 0.45) down to its point at (0.5, 0.68).
    head = 0.45 <= y <= 0.68 and abs(x - 0.5) <= 0.68 - y
    tray_floor = 0.20 <= x <= 0.80 and 0.72 <= y <= 0.82
    tray_left = 0.20 <= x <= 0.31 and 0.58 <= y <= 0.82
    tray_right = 0.69 <= x <= 0.80 and 0.58 <= y <= 0.82
    return shaft or head or tray_floor or tray_left or tray_right


def render(size):
    """Rows of (r, g, b, a) from top to bottom."""
    radius = 0.2
    rows = []
    step = 1.0 / (size * SUPERSAMPLE)
    for py in range(size):
        row = []
        for px in range(size):
            covered = glyph = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (px * SUPERSAMPLE + sx + 0.5) * step
                    y = (py * SUPERSAMPLE + sy + 0.5) * step
                    if inside_rounded_square(x, y, radius):
                        covered += 1
                        if inside_glyph(x, y):
                            glyph += 1
            samples = SUPERSAMPLE * SUPERSAMPLE
            t = py / max(size - 1, 1)
            base = [round(a + (b - a) * t) for a, b in zip(INDIGO_TOP, INDIGO_BOTTOM)]
            if covered:
                mix = glyph / covered
                colour = tuple(round(c + (w - c) * mix) for c, w in zip(base, WHITE))
            else:
                colour = (0, 0, 0)
            row.append(colour + (round(255 * covered / samples),))
        rows.append(row)
    return rows


def bitmap_image(size, rows):
    """A 32-bit DIB as icon files hold it: header with doubled height, bottom-up BGRA, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png_image(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icon_file(images):
    """ICONDIR, one ICONDIRENTRY per image, then the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 means 256 in an entry
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_image(size, rows) if size >= 256 else bitmap_image(size, rows)))
    with open(sys.argv[1], "wb") as f:
        f.write(icon_file(images))


if __name__ == "__main__":
    main()
