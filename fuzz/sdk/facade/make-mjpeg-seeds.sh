#!/usr/bin/env bash
# Writes the MJPEG harness's seeds (seeds/mjpeg/): single 64x48 frames at
# the harness's size, each a few hundred bytes to a few KB, so the fuzzer
# starts inside the scan rather than at the header:
#   yuv420.jpg             4:2:0 chroma (FFmpeg's test pattern)
#   restart_markers.jpg    the same in three slices: a DRI segment and RST
#                          markers
#   yuv422.jpg             4:2:2 chroma, 2x1 as cameras sample it (the first
#                          frame of the camera tests' 4:2:2 fixture, made by
#                          cjpeg; FFmpeg's encoder samples 4:2:2 as 2x2/1x2)
#   no_huffman_tables.jpg  that frame with its standard Huffman tables left
#                          out, as UVC cameras send their frames
#   fuzz/sdk/facade/make-mjpeg-seeds.sh
set -euo pipefail
out="$(dirname "${BASH_SOURCE[0]}")/seeds/mjpeg"
mkdir -p "$out"
encode() { # <file> <pixel format> <slices>
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -pix_fmt "$2" -q:v 8 \
    -threads "$3" -slices "$3" -c:v mjpeg -f image2 "$1"
}
encode "$out/yuv420.jpg" yuvj420p 1
encode "$out/restart_markers.jpg" yuvj420p 3
fixture="$(dirname "${BASH_SOURCE[0]}")/../../../tests/sdk/facade/data/camera_quarters_422.mjpeg"
# The fixture's first frame, then the same without its Huffman tables
# (DHT): every segment before the scan but those.
python3 - "$fixture" "$out/yuv422.jpg" "$out/no_huffman_tables.jpg" <<'PY'
import sys
stream = open(sys.argv[1], "rb").read()
second = stream.find(b"\xff\xd8\xff", 1)
data = stream[:second] if second > 0 else stream
open(sys.argv[2], "wb").write(data)
out, i = bytearray(data[:2]), 2
while data[i + 1] != 0xDA:
    length = data[i + 2] * 256 + data[i + 3]
    if data[i + 1] not in (0xC4, 0xFE):
        out += data[i:i + 2 + length]
    i += 2 + length
out += data[i:]
open(sys.argv[3], "wb").write(out)
PY
