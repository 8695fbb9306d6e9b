#!/usr/bin/env bash
# Makes the screen packet fixtures: hand-laid screen packets of codec id 2
# whose regions are raw LZMA1 streams behind the 14-byte header of the
# in-memory format (filter byte 0, property byte 0x5D for lc=3 lp=0 pb=2,
# 4-byte dictionary size, 8-byte unpacked size).  Region r's pixel byte k is
# (r * 37 + k * 7) & 0xFF, so a test can tell every byte it gets.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import lzma, struct

def pixels(r, w, h):
    return bytes((r * 37 + k * 7) & 0xFF for k in range(w * h * 3))

def packed(data):
    raw = lzma.compress(data, format=lzma.FORMAT_RAW,
                        filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}])
    return bytes([0, 0x5D]) + (1 << 16).to_bytes(4, "little") + len(data).to_bytes(8, "little") + raw

def head(codec, width, height, bpp, used, palette):
    h = bytes([codec])
    h += struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, 0, 0, 0, used, 0)
    return h + palette

def region(x, y, w, h, data):
    return struct.pack("<HHHHI", x, y, w, h, len(data)) + data

def palette(n):
    return b"".join(bytes([i & 0xFF, (i * 3) & 0xFF, (i * 5) & 0xFF, 0]) for i in range(n))

def write(name, data):
    open(name, "wb").write(data)

# Two regions of a 24-bit area of 640 x 480.
write("screen_24bit_two_regions.bin",
      head(2, 640, 480, 24, 0, b"") + bytes([2]) +
      region(10, 20, 4, 3, packed(pixels(0, 4, 3))) +
      region(100, 50, 2, 2, packed(pixels(1, 2, 2))))

# 8 bits per pixel, colours used 0: 256 palette entries.
write("screen_8bit_palette256.bin",
      head(2, 320, 200, 8, 0, palette(256)) + bytes([1]) + region(0, 0, 3, 2, packed(pixels(0, 3, 2))))

# 8 bits per pixel, colours used 16: 16 palette entries.
write("screen_8bit_palette16.bin",
      head(2, 320, 200, 8, 16, palette(16)) + bytes([1]) + region(1, 1, 2, 2, packed(pixels(0, 2, 2))))

# Three regions; the middle one's stream is corrupt (its size field says
# more bytes than the output can hold).
bad = bytearray(packed(pixels(1, 2, 2)))
bad[6:14] = (1 << 40).to_bytes(8, "little")
write("screen_bad_middle_region.bin",
      head(2, 640, 480, 24, 0, b"") + bytes([3]) +
      region(0, 0, 2, 2, packed(pixels(0, 2, 2))) +
      region(5, 5, 2, 2, bytes(bad)) +
      region(9, 9, 2, 2, packed(pixels(2, 2, 2))))

# The first region 6000 wide: over the limits.
write("screen_region_too_wide.bin",
      head(2, 640, 480, 24, 0, b"") + bytes([1]) + region(0, 0, 6000, 1, packed(pixels(0, 1, 1))))

# No regions.
write("screen_no_regions.bin", head(2, 640, 480, 24, 0, b"") + bytes([0]))
PY
