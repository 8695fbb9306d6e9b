#!/usr/bin/env bash
# Makes the MJPEG camera fixtures: three 64x48 frames of a known pattern
# (four coloured quarters, turned by one place each frame, see
# ZVMjpegConverter_test.cpp) as a camera sends them, one JPEG image after
# the other: with 4:2:0 chroma by FFmpeg's MJPEG encoder, and with 4:2:2
# chroma in the layout USB cameras use (luma sampled 2x1) by libjpeg-turbo's
# cjpeg (Debian: libjpeg-turbo-progs; FFmpeg writes 4:2:2 with luma 2x2).
#   tests/sdk/facade/data/make-mjpeg-fixtures.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Frame n of the pattern as a binary PPM (P6).
pattern() {
  python3 - "$1" <<'PY'
import sys
colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
w, h, frame = 64, 48, int(sys.argv[1])
out = bytearray(b"P6\n%d %d\n255\n" % (w, h))
for y in range(h):
    for x in range(w):
        quarter = (y >= h // 2) * 2 + (x >= w // 2)
        out += bytes(colours[(quarter + frame) % 4])
sys.stdout.buffer.write(out)
PY
}

for n in 0 1 2; do pattern "$n" >"$work/frame$n.ppm"; done
ffmpeg -v error -y -i "$work/frame%d.ppm" -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -f mjpeg \
  "$here/camera_quarters_420.mjpeg"
for n in 0 1 2; do cjpeg -quality 95 -sample 2x1 "$work/frame$n.ppm"; done >"$here/camera_quarters_422.mjpeg"
