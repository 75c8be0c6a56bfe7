#!/usr/bin/env python3
"""Draws app/sq_editor_icon.png (64x64 RGBA): a rounded dark tile with a
symmetric waveform. Standard library only; run again to regenerate."""
import math
import os
import struct
import zlib

SIZE = 64
RADIUS = 12


def inside_rounded(x, y):
    cx = min(max(x, RADIUS), SIZE - 1 - RADIUS)
    cy = min(max(y, RADIUS), SIZE - 1 - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def pixel(x, y):
    if not inside_rounded(x, y):
        return (0, 0, 0, 0)
    # Background: vertical gradient, deep blue-grey.
    t = y / (SIZE - 1)
    bg = (int(22 + 14 * t), int(28 + 10 * t), int(40 + 16 * t))
    # Waveform bars, 4 px wide with 2 px gaps, an envelope like a plucked note.
    col = (x - 6) // 6
    if 0 <= col < 9 and (x - 6) % 6 < 4:
        env = math.exp(-0.28 * col) * (0.55 + 0.45 * abs(math.sin(col * 1.7 + 0.6)))
        half = max(2, int(24 * env))
        if abs(y - SIZE // 2) <= half:
            k = abs(y - SIZE // 2) / 24
            return (int(250 - 40 * k), int(170 - 60 * k), int(60 + 40 * k), 255)
    return bg + (255,)


def png(width, height, rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "sq_editor_icon.png")
with open(out, "wb") as f:
    f.write(png(SIZE, SIZE, rows))
print("wrote", os.path.normpath(out))
