#!/usr/bin/env python3
"""Draws the Quillo brand mark and writes it as a Windows icon.

The mark is a red rounded square holding a white ring with a short tail: a "Q"
reduced to two strokes, legible down to 16 pixels. Nine 32-bit images, 256 to 16
pixels; the images of 64 pixels and more are stored as PNG (read by Windows since
Vista, and a fraction of a bitmap's bytes), the small ones as bitmaps.
"""
import math
import struct
import sys
import zlib

SIZES = [256, 128, 96, 72, 64, 48, 32, 24, 16]
RED = (0xB3, 0x26, 0x1E)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # supersampling per axis
PNG_FROM = 64  # pixels


def coverage(size, x, y):
    """(alpha of the tile, alpha of the white mark) at pixel x, y."""
    tile = mark = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            u = (x + (sx + 0.5) / SAMPLES) / size  # 0..1
            v = (y + (sy + 0.5) / SAMPLES) / size
            # Rounded square with corner radius 0.2.
            r = 0.2
            dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
            dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
            if dx * dx + dy * dy > r * r:
                continue
            tile += 1
            # Ring centred slightly up-left, plus a tail toward the lower right.
            d = math.hypot(u - 0.47, v - 0.47)
            ring = 0.17 <= d <= 0.29
            tx, ty = u - 0.62, v - 0.62
            along = (tx + ty) / math.sqrt(2)
            across = abs(tx - ty) / math.sqrt(2)
            tail = -0.02 <= along <= 0.17 and across <= 0.06
            if ring or tail:
                mark += 1
    n = SAMPLES * SAMPLES
    return tile / n, mark / n


def render(size):
    """Rows top to bottom of (r, g, b, a) tuples."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            a_tile, a_mark = coverage(size, x, y)
            if a_tile == 0:
                row.append((0, 0, 0, 0))
                continue
            t = a_mark / a_tile if a_tile else 0
            rgb = tuple(round(RED[i] * (1 - t) + WHITE[i] * t) for i in range(3))
            row.append(rgb + (round(255 * a_tile),))
        rows.append(row)
    return rows


def png(size, rows):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bmp(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\x00" * (mask_row * size)  # alpha decides; the AND mask is clear
    return header + pixels + mask


def main(out):
    images = []
    for s in SIZES:
        rows = render(s)
        images.append((s, png(s, rows) if s >= PNG_FROM else bmp(s, rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for s, blob in images:
        dim = 0 if s == 256 else s
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    with open(out, "wb") as f:
        f.write(data + entries + blobs)


if __name__ == "__main__":
    main(sys.argv[1])
