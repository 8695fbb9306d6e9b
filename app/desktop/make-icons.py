#!/usr/bin/env python3
"""Draws the application icon (a camera on a blue rounded square) as SVG
and as PNG files in the hicolor sizes.  The PNGs are checked in; run this
again only when the drawing changes:  app/desktop/make-icons.py"""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent / "icons"
SIZES = (16, 24, 32, 48, 64, 128, 256)
BLUE = (0x1E, 0x6F, 0xD9)
WHITE = (0xFF, 0xFF, 0xFF)

# The shapes on a 0..1 canvas: the tile (rounded square), the camera body
# (rounded rectangle) and its lens (triangle pointing left from the right).
TILE = (0.0, 0.0, 1.0, 1.0, 0.2)
BODY = (0.16, 0.31, 0.64, 0.69, 0.07)
LENS = ((0.68, 0.5), (0.86, 0.34), (0.86, 0.66))


def in_rounded(x, y, rect):
    x0, y0, x1, y1, r = rect
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y, tri):
    (ax, ay), (bx, by), (cx, cy) = tri

    def side(px, py, qx, qy):
        return (x - qx) * (py - qy) - (px - qx) * (y - qy)

    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def pixel(size, px, py):
    # 4x4 samples a pixel, for smooth edges.
    acc = [0.0, 0.0, 0.0, 0.0]
    n = 4
    for sy in range(n):
        for sx in range(n):
            x = (px + (sx + 0.5) / n) / size
            y = (py + (sy + 0.5) / n) / size
            if not in_rounded(x, y, TILE):
                continue
            colour = WHITE if in_rounded(x, y, BODY) or in_triangle(x, y, LENS) else BLUE
            for i in range(3):
                acc[i] += colour[i]
            acc[3] += 255
    k = n * n
    alpha = acc[3] / k
    if alpha == 0:
        return (0, 0, 0, 0)
    return tuple(round(acc[i] / (acc[3] / 255)) for i in range(3)) + (round(alpha),)


def png(size):
    rows = b""
    for py in range(size):
        rows += b"\0" + b"".join(bytes(pixel(size, px, py)) for px in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def svg():
    def s(v):
        return f"{v * 256:g}"

    tx0, ty0, tx1, ty1, tr = TILE
    bx0, by0, bx1, by1, br = BODY
    lens = " ".join(f"{s(x)},{s(y)}" for x, y in LENS)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="{s(tx0)}" y="{s(ty0)}" width="{s(tx1 - tx0)}" height="{s(ty1 - ty0)}" rx="{s(tr)}" fill="#1e6fd9"/>
  <rect x="{s(bx0)}" y="{s(by0)}" width="{s(bx1 - bx0)}" height="{s(by1 - by0)}" rx="{s(br)}" fill="#ffffff"/>
  <polygon points="{lens}" fill="#ffffff"/>
</svg>
"""


def main():
    HERE.mkdir(exist_ok=True)
    for size in SIZES:
        (HERE / f"zvmeeting-{size}.png").write_bytes(png(size))
    (HERE / "zvmeeting.svg").write_text(svg())


if __name__ == "__main__":
    main()
