#!/usr/bin/env bash
# Makes the LZMA fixtures: raw LZMA1 streams from xz, each behind the 14-byte
# header of the in-memory format (filter byte, 5 property bytes, 8-byte
# little-endian unpacked size).  lc=3, lp=0, pb=2 give the property byte
# (pb * 5 + lp) * 9 + lc = 0x5D; the dictionary size follows little-endian.
set -euo pipefail
cd "$(dirname "$0")"

# Sources: some text, and bytes full of x86 call and jump opcodes (E8/E9)
# so that the branch converter has something to change.
python3 - <<'PY'
text = "".join(f"line {i}: the quick brown fox jumps over the lazy dog {i * i}\n" for i in range(400))
open("lzma_text.src", "w").write(text)
import random
rng = random.Random(14)
out = bytearray()
while len(out) < 16384:
    if rng.random() < 0.3:
        out += bytes([0xE8]) + (0x1000 + len(out) % 4096).to_bytes(4, "little")
    else:
        out += bytes([0x55, 0x89, 0xE5, 0x83, 0xEC, rng.randrange(16)])
open("lzma_x86.src", "wb").write(bytes(out))
PY

wrap() {  # wrap <filter byte> <source> <raw stream> <out>
  python3 - "$@" <<'PY'
import sys, os
flt, src, raw, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
dict_size = 1 << 20
header = bytes([flt, 0x5D]) + dict_size.to_bytes(4, "little") + os.path.getsize(src).to_bytes(8, "little")
open(out, "wb").write(header + open(raw, "rb").read())
PY
}

xz --format=raw --lzma1=dict=1MiB,lc=3,lp=0,pb=2 -c lzma_text.src > /tmp/lzma_text.raw
wrap 0 lzma_text.src /tmp/lzma_text.raw lzma_text.lzr
xz --format=raw --x86 --lzma1=dict=1MiB,lc=3,lp=0,pb=2 -c lzma_x86.src > /tmp/lzma_x86.raw
wrap 1 lzma_x86.src /tmp/lzma_x86.raw lzma_x86.lzr
rm -f /tmp/lzma_text.raw /tmp/lzma_x86.raw
